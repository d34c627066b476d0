#include "ondra/face_detector/ssdlite/ssdlite_detector.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "hv_utility/logging/last_error.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/face_detector/ssdlite/ncnn/ncnn_ssdlite_ie.h"
#include "ondra/face_detector/ssdlite/ssdlite_model_descriptor.h"
#include "ondra/face_detector/test/detector_model_folder.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"

namespace {

using HVF::CropRect;
using HVF::FaceBox;
using HVF::Frame;
using HVF::SSDLiteDetector;
using ondra_test::ConstantMap;
using ondra_test::ErrorLines;
using ondra_test::LogCapture;

// Frames of 256 x 128 with a minimum face of 32 make an input of 256 x 128: the maps of strides
// 16, 32 and 64 are 16 x 8, 8 x 4 and 4 x 2.
constexpr int kSsdFrameW = 256;
constexpr int kSsdFrameH = 128;

void ExpectSsdBox(const FaceBox& box, float x, float y, float xe, float ye, float score) {
  EXPECT_NEAR(box.x, x, 1e-3);
  EXPECT_NEAR(box.y, y, 1e-3);
  EXPECT_NEAR(box.xe, xe, 1e-3);
  EXPECT_NEAR(box.ye, ye, 1e-3);
  EXPECT_FLOAT_EQ(box.score, score);
  EXPECT_EQ(box.landmarks.mouthRight.y, 0.0f);
}

class SsdliteDetectorTest : public ::testing::Test {
 protected:
  SsdliteDetectorTest() { ShapeMaps(); }

  void SetUp() override { hv_utility::LastError::GetAndClear(); }

  // Maps of the anchors' shape: the classification plane holds H x W x A values in channel 1.
  void ShapeMaps() {
    cls_.clear();
    reg_.clear();
    for (int s = 0; s < 3; ++s) {
      const int stride = anchors_.strides[s];
      const int a = anchors_.counts[s];
      cls_.emplace_back(kSsdFrameW / stride * a, kSsdFrameH / stride, 2);
      reg_.emplace_back(kSsdFrameW / stride, kSsdFrameH / stride, 4 * a);
    }
  }

  // Face score of (row, column, anchor) of stride `s`.
  float& Score(int s, int row, int column, int anchor = 0) {
    return cls_[s].at(1, row, column * anchors_.counts[s] + anchor);
  }

  bool Start() {
    const face_test::ModelWriter model = ondra_test::SsdConstantNetwork(cls_, reg_);
    folder_.WriteNetwork("fd/ssd/sdl", model);
    Json::Value json = ondra_test::SsdDetectJson(ondra_test::BlobIndices(model), anchors_);
    json_edit_(json);
    folder_.WriteText("fd/ssd/Detect.json", json.toStyledString());
    if (!models_.Initialize(folder_.model_dir())) return false;
    config_ = ondra_test::DetectorConfig(ondra_test::kSsdliteModelId, kSsdFrameW, kSsdFrameH, 32);
    return detector_.Initialize(&config_, &models_);
  }

  bool Detect(const CropRect& rect, std::vector<FaceBox>* boxes) {
    auto frame = ondra_test::FrameHolding(ondra_test::UniformPicture(kSsdFrameW, kSsdFrameH, 0));
    Frame* frames[] = {frame.get()};
    return detector_.DetectFaceBox(frames, &rect, boxes, 1);
  }

  ondra_test::DetectorModelFolder folder_;
  HVF::ModelDescHelper models_;
  HVF::HVFDetectorConfig config_{};
  ondra_test::SsdAnchors anchors_;
  std::vector<ConstantMap> cls_;
  std::vector<ConstantMap> reg_;
  std::function<void(Json::Value&)> json_edit_ = [](Json::Value&) {};
  SSDLiteDetector detector_;
};

TEST_F(SsdliteDetectorTest, DecodesPriorsWithAndWithoutRegression) {
  // Stride 16, row 2, column 3, zero regression: the prior itself, centre (56, 40), side 32.
  Score(0, 2, 3) = 0.9f;
  // Stride 32, row 1, column 2: prior centre (80, 48), side 64; moved by 0.1 x d x side and
  // widened by e^(0.2 d).
  Score(1, 1, 2) = 0.7f;
  reg_[1].at(0, 1, 2) = 1.0f;
  reg_[1].at(1, 1, 2) = -1.0f;
  reg_[1].at(2, 1, 2) = 5.0f * std::log(2.0f);
  // A score equal to the threshold is no candidate.
  Score(2, 1, 1) = 0.5f;
  ASSERT_TRUE(Start());
  EXPECT_EQ(detector_.GetBatchSize(), 1u);
  std::vector<FaceBox> boxes(4);
  ASSERT_TRUE(Detect({0, 0, kSsdFrameW, kSsdFrameH}, &boxes));
  ASSERT_EQ(boxes.size(), 2u);
  ExpectSsdBox(boxes[0], 40, 24, 72, 56, 0.9f);
  ExpectSsdBox(boxes[1], 86.4f - 64, 41.6f - 32, 86.4f + 64, 41.6f + 32, 0.7f);

  // k = 2 for a crop of twice the input, shifted by the crop's origin.
  auto frame = ondra_test::FrameHolding(ondra_test::UniformPicture(600, 300, 0));
  Frame* frames[] = {frame.get()};
  const CropRect rect{30, 10, 512, 256};
  ASSERT_TRUE(detector_.DetectFaceBox(frames, &rect, &boxes, 1));
  ExpectSsdBox(boxes[0], 40 * 2 + 30, 24 * 2 + 10, 72 * 2 + 30, 56 * 2 + 10, 0.9f);
}

TEST_F(SsdliteDetectorTest, ReadsAnchorsFastestInTheScorePlane) {
  anchors_.counts = {2, 1, 1};
  anchors_.sizes = {{32, 16}, {64}, {128}};
  ShapeMaps();
  Score(0, 2, 3, 1) = 0.9f;
  Score(0, 5, 10, 0) = 0.8f;
  ASSERT_TRUE(Start());
  std::vector<FaceBox> boxes;
  ASSERT_TRUE(Detect({0, 0, kSsdFrameW, kSsdFrameH}, &boxes));
  ASSERT_EQ(boxes.size(), 2u);
  ExpectSsdBox(boxes[0], 48, 32, 64, 48, 0.9f);
  ExpectSsdBox(boxes[1], 168 - 16, 88 - 16, 168 + 16, 88 + 16, 0.8f);
}

TEST_F(SsdliteDetectorTest, OverlapsAreSuppressedAndBadBoxesDropped) {
  Score(0, 2, 3) = 0.9f;
  Score(0, 2, 4) = 0.8f;  // its neighbour, moved 8 pixels towards it, overlaps by 0.6
  reg_[0].at(0, 2, 4) = -2.5f;
  Score(0, 6, 12) = 0.7f;
  reg_[0].at(3, 6, 12) = 1e4f;  // an infinite height
  ASSERT_TRUE(Start());
  std::vector<FaceBox> boxes;
  ASSERT_TRUE(Detect({0, 0, kSsdFrameW, kSsdFrameH}, &boxes));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FLOAT_EQ(boxes[0].score, 0.9f);
}

// A box beyond four frame widths or heights is a broken output, not a face: it goes before
// anything is cut around it. Priors of stride 16 are 32 pixels wide, of stride 64 128; each side
// grows e^(0.2 d) times.
TEST_F(SsdliteDetectorTest, DropsBoxesBeyondFourFrameSides) {
  Score(0, 2, 3) = 0.9f;
  Score(0, 6, 12) = 0.8f;  // 32 x 353: tall, but within four frame heights (512)
  reg_[0].at(3, 6, 12) = 12.0f;
  Score(1, 1, 2) = 0.7f;  // 64 x 1400: taller than four frame heights
  reg_[1].at(3, 1, 2) = 15.4f;
  Score(2, 1, 1) = 0.6f;  // what a regression output of 30 makes of a face
  reg_[2].at(2, 1, 1) = 150.0f;
  reg_[2].at(3, 1, 1) = 150.0f;
  ASSERT_TRUE(Start());
  std::vector<FaceBox> boxes;
  LogCapture log;
  ASSERT_TRUE(Detect({0, 0, kSsdFrameW, kSsdFrameH}, &boxes));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_FLOAT_EQ(boxes[0].score, 0.9f);
  EXPECT_FLOAT_EQ(boxes[1].score, 0.8f);
  EXPECT_EQ(log.Count("dropped 2 boxes beyond 4 frame sides of a frame 256 x 128"), 1);
}

TEST_F(SsdliteDetectorTest, NoCandidatesGiveEmptyLists) {
  ASSERT_TRUE(Start());
  auto frame = ondra_test::FrameHolding(ondra_test::UniformPicture(kSsdFrameW, kSsdFrameH, 0));
  Frame* frames[] = {frame.get(), frame.get(), frame.get()};
  const CropRect rects[3] = {{0, 0, kSsdFrameW, kSsdFrameH}, {0, 0, 10, 10}, {5, 5, 50, 50}};
  std::vector<FaceBox> outputs[3] = {std::vector<FaceBox>(2), {}, std::vector<FaceBox>(1)};
  LogCapture log;
  ASSERT_TRUE(detector_.DetectFaceBox(frames, rects, outputs, 3));
  for (const auto& output : outputs) EXPECT_TRUE(output.empty());
  EXPECT_EQ(log.Count("image id = 0, box size = 0", hv_utility::LS_INFO), 3);
}

TEST_F(SsdliteDetectorTest, FailsBeforeInitializeAfterFinalizeAndForOtherEngines) {
  std::vector<FaceBox> boxes;
  {
    LogCapture log;
    EXPECT_FALSE(Detect({0, 0, kSsdFrameW, kSsdFrameH}, &boxes));
    EXPECT_EQ(ErrorLines(log, "non-inited"), 1);
  }
  ASSERT_TRUE(Start());
  ASSERT_TRUE(detector_.Finalize());
  {
    LogCapture log;
    EXPECT_FALSE(Detect({0, 0, kSsdFrameW, kSsdFrameH}, &boxes));
    EXPECT_EQ(ErrorLines(log, "non-inited"), 1);
  }
  config_.inferenceEngine = HVF::HVF_IE_TENSORRT;
  LogCapture log;
  EXPECT_FALSE(detector_.Initialize(&config_, &models_));
  EXPECT_EQ(ErrorLines(log, "unsupported config for 6"), 1);
  EXPECT_EQ(ErrorLines(log, "failed in CreateIE"), 1);
  EXPECT_EQ(log.Function("failed in CreateIE"), "Init");
}

// The description and the network must agree; each disagreement fails where it shows.
TEST_F(SsdliteDetectorTest, DescriptionsThatDoNotFitFail) {
  struct Case {
    std::function<void(Json::Value&)> edit;
    std::vector<std::string> lines;  // parts of lines that must be logged
    uint32_t last_error = 0;
  };
  const std::vector<Case> cases = {
      {[](Json::Value& j) { j["SDL"]["threshold"] = 1; },
       {"]no threshold\n", "]failed in model_descriptor_.GetThreshold\n"}},
      {[](Json::Value& j) { j["SDL"]["anchor_num"].resize(2); },
       {"]no anchor_num or missmatch stride_num\n", "]failed in model_desc->GetAchorSetting\n"}},
      {[](Json::Value& j) { j["SDL"]["cls_nc_32"] = 3; },
       {"invalid desc for stride 1", "]failed in ie_.Initialize\n"}},
      {[](Json::Value& j) { j["SDL"]["reg_nc_64"] = 8; }, {"invalid desc for stride 2"}},
      {[](Json::Value& j) { j["SDL"]["anchor_strides"][0] = 0; }, {"invalid desc for stride 0"}},
      // A blob field that names no blob, or one the network lacks, reaches the host as a
      // description without the model's entry.
      {[](Json::Value& j) { j["name_to_id"].removeMember("reg32"); },
       {"]invalid desc, name not existed\n", "]failed in GetNameToID for reg 1\n",
        "]the description's reg_32 names no blob: \"reg32\" has no blob index in name_to_id\n"},
       19},
      {[](Json::Value& j) { j["name_to_id"]["cls64"] = 1000; },
       {"invalid output blob index for stride 2"},
       19},
      {[](Json::Value& j) { j["name_to_id"]["data"] = 1000; }, {"invalid input blob index"}, 19},
      // A blob of the network in the other role: a constant output fed as the input, the input
      // read as an output.
      {[](Json::Value& j) { j["name_to_id"]["data"] = j["name_to_id"]["cls16"]; },
       {"invalid input blob index = 1, it is no input of the network, whose inputs are 0\n"},
       19},
      {[](Json::Value& j) { j["name_to_id"]["cls64"] = 0; },
       {"invalid output blob index for stride 2, reg = 6, cls = 0, it is no output of the "
        "network, whose outputs are 1, 2, 3, 4, 5, 6\n"},
       19},
      {[](Json::Value& j) { j.removeMember("max_input_size"); },
       {"]failed in model_descriptor_.GetInputSizeParameters\n"}},
  };
  for (const Case& c : cases) {
    json_edit_ = c.edit;
    hv_utility::LastError::GetAndClear();
    LogCapture log;
    EXPECT_FALSE(Start()) << c.lines[0];
    for (const std::string& line : c.lines) EXPECT_EQ(log.Count(line), 1) << line;
    EXPECT_EQ(hv_utility::LastError::GetAndClear(), c.last_error) << c.lines[0];
  }
}

TEST_F(SsdliteDetectorTest, WronglyShapedOutputsFailTheCall) {
  struct Case {
    std::function<void(std::vector<ConstantMap>& cls, std::vector<ConstantMap>& reg)> edit;
    std::string line;
  };
  const std::vector<Case> cases = {
      {[](std::vector<ConstantMap>&, std::vector<ConstantMap>& reg) {
         reg[0] = ConstantMap(15, 8, 4);
       },
       "invalid output shape of reg 0"},
      {[](std::vector<ConstantMap>&, std::vector<ConstantMap>& reg) {
         reg[1] = ConstantMap(8, 4, 5);
       },
       "invalid output shape of reg 1"},
      {[](std::vector<ConstantMap>& cls, std::vector<ConstantMap>&) {
         cls[2] = ConstantMap(4, 1, 2);
       },
       "invalid output shape of cls 2"},
      {[](std::vector<ConstantMap>& cls, std::vector<ConstantMap>&) {
         cls[0] = ConstantMap(128, 1, 1);
       },
       "invalid output shape of cls 0"},
  };
  for (const Case& c : cases) {
    ShapeMaps();
    c.edit(cls_, reg_);
    ASSERT_TRUE(Start()) << c.line;
    std::vector<FaceBox> boxes;
    LogCapture log;
    EXPECT_FALSE(Detect({0, 0, kSsdFrameW, kSsdFrameH}, &boxes)) << c.line;
    EXPECT_EQ(log.Count(c.line), 1) << c.line;
    for (const char* line : {"failed in Infer", "failed in RunTask", "failed in ie_.Predict",
                             "failed in BatchRunSSDLite"}) {
      EXPECT_EQ(ErrorLines(log, line), 1) << line;
    }
    EXPECT_EQ(log.Function("failed in Infer"), "operator()");
  }
}

// A bright blue square in a 1280 x 720 picture: the stride-16 face score is the mean of the
// network's first input channel over each cell, so only BGR input finds it.
TEST(SsdlitePixelsTest, FindsABlueSquareAtItsFramePosition) {
  ondra_test::DetectorModelFolder folder;
  const face_test::ModelWriter model = ondra_test::ConvNetwork({
      {"cls16", 16, 2, 1, 0},
      {"reg16", 16, 4},
      {"cls32", 32, 2},
      {"reg32", 32, 4},
      {"cls64", 64, 2},
      {"reg64", 64, 4},
  });
  folder.WriteNetwork("fd/ssd/sdl", model);
  folder.WriteText("fd/ssd/Detect.json",
                   ondra_test::SsdDetectJson(ondra_test::BlobIndices(model)).toStyledString());
  HVF::ModelDescHelper models;
  ASSERT_TRUE(models.Initialize(folder.model_dir()));
  HVF::HVFDetectorConfig config =
      ondra_test::DetectorConfig(ondra_test::kSsdliteModelId, 1280, 720, 64);
  SSDLiteDetector detector;
  ASSERT_TRUE(detector.Initialize(&config, &models));  // input 640 x 384

  cv::Mat picture(720, 1280, CV_8UC3, cv::Scalar(40, 40, 40));
  picture(cv::Rect(384, 192, 32, 32)).setTo(cv::Scalar(255, 0, 0));
  auto frame = ondra_test::FrameHolding(picture);
  Frame* frames[] = {frame.get()};
  const CropRect rect{0, 0, 1280, 720};
  std::vector<FaceBox> boxes;
  ASSERT_TRUE(detector.DetectFaceBox(frames, &rect, &boxes, 1));
  ASSERT_EQ(boxes.size(), 1u);
  // Cell (12, 6) of stride 16: prior centre (200, 104), side 32, doubled back to the frame.
  ExpectSsdBox(boxes[0], 368, 176, 432, 240, boxes[0].score);
  EXPECT_GT(boxes[0].score, 0.9f);

  picture(cv::Rect(384, 192, 32, 32)).setTo(cv::Scalar(0, 0, 255));
  auto red = ondra_test::FrameHolding(picture);
  frames[0] = red.get();
  ASSERT_TRUE(detector.DetectFaceBox(frames, &rect, &boxes, 1));
  EXPECT_TRUE(boxes.empty()) << "a red square must not pass as blue";
}

class NcnnSsdliteIeTest : public SsdliteDetectorTest {
 protected:
  bool StartEngine() {
    HVF::SSDLiteModelDescriptor desc;
    return desc.Initialize(folder_.ssd_folder()) &&
           ie_.Initialize(folder_.ssd_folder(), &config_, kSsdFrameW, kSsdFrameH, &desc);
  }
  HVF::NcnnSSDLiteIe ie_;
};

TEST_F(NcnnSsdliteIeTest, ReadersCheckStateAndPositions) {
  Score(0, 1, 2) = 0.75f;
  ASSERT_TRUE(Start());
  uint32_t w = 0, h = 0;
  float score = 0.0f;
  float reg[4];
  auto frame = ondra_test::FrameHolding(ondra_test::UniformPicture(kSsdFrameW, kSsdFrameH, 0));
  Frame* frames[] = {frame.get(), frame.get()};
  const CropRect rects[] = {{0, 0, kSsdFrameW, kSsdFrameH}, {0, 0, kSsdFrameW, kSsdFrameH}};
  {
    LogCapture log;
    EXPECT_FALSE(ie_.Predict(frames, rects, 1));
    EXPECT_EQ(ErrorLines(log, "non-initialized"), 1);
    EXPECT_FALSE(ie_.GetFeatureSize(0, &w, &h));
    EXPECT_EQ(ErrorLines(log, "non-inited"), 1);
  }
  ASSERT_TRUE(StartEngine());
  EXPECT_EQ(ie_.GetIeFolderName(), "nn");
  {
    LogCapture log;
    EXPECT_FALSE(ie_.Predict(frames, rects, 2));
    EXPECT_EQ(ErrorLines(log, "invalid frame count = 2"), 1);
  }
  ASSERT_TRUE(ie_.Predict(frames, rects, 1));
  ASSERT_TRUE(ie_.GetFeatureSize(1, &w, &h));
  EXPECT_EQ(w, 8u);
  EXPECT_EQ(h, 4u);
  ASSERT_TRUE(ie_.GetClsResult(0, 0, 0, 2, 1, &score));
  EXPECT_FLOAT_EQ(score, 0.75f);
  LogCapture log;
  EXPECT_FALSE(ie_.GetClsResult(0, 1, 0, 2, 1, &score));
  EXPECT_FALSE(ie_.GetClsResult(0, 0, 0, 16, 1, &score));
  EXPECT_FALSE(ie_.GetRegResult(1, 0, 0, 0, 4, reg));
  EXPECT_FALSE(ie_.GetRegResult(3, 0, 0, 0, 0, reg));
  EXPECT_EQ(log.Count("invalid position"), 4);
}

}  // namespace
