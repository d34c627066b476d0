/*
 * Runs the RetinaFace detector and its ncnn engine on small networks whose outputs are set by
 * hand, so that expected boxes can be worked out on paper. A fixture holds score and regression
 * maps: a test fills them first, Start then writes network and JSON to a model folder and
 * initialises the detector, and Detect sends one plain frame through it. A map changed after Start
 * has no effect until the next Start. Failures are checked by return value and by log lines. One
 * test uses a convolution over real pixels instead, to check colour order and position.
 */
#include "ondra/face_detector/retinaface/retinaface_detector.h"

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "hv_utility/logging/last_error.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/face_detector/retinaface/ncnn/ncnn_retinaface_ie.h"
#include "ondra/face_detector/retinaface/retinaface_model_descriptor.h"
#include "ondra/face_detector/test/detector_model_folder.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"

namespace {

using HVF::CropRect;
using HVF::FaceBox;
using HVF::Frame;
using HVF::RetinafaceDetector;
using ondra_test::ConstantMap;
using ondra_test::ErrorLines;
using ondra_test::LogCapture;

// A 320 x 240 input would normally give stride 8 a map of 40 x 30. The constant networks return 4
// x 3 for every stride, so decoding has to go by the size the outputs really have.
constexpr int kRetinaMapW = 4;
constexpr int kRetinaMapH = 3;

// Coordinates are frame pixels and the end edges are inclusive: a side of 32 that starts at 8 ends
// at 39, not 40.
void ExpectRetinaBox(const FaceBox& box, float x, float y, float xe, float ye, float score) {
  EXPECT_NEAR(box.x, x, 1e-3);
  EXPECT_NEAR(box.y, y, 1e-3);
  EXPECT_NEAR(box.xe, xe, 1e-3);
  EXPECT_NEAR(box.ye, ye, 1e-3);
  EXPECT_FLOAT_EQ(box.score, score);
  // The test networks have no landmark outputs, so the landmark has to read as zero.
  EXPECT_EQ(box.landmarks.eyeLeft.x, 0.0f);
}

class RetinafaceDetectorTest : public ::testing::Test {
 protected:
  RetinafaceDetectorTest() {
    for (int s = 0; s < 3; ++s) {
      // The order in at() is channel, row, column. Score channels 2 and 3 are the face scores of
      // anchors 0 and 1. Regression has four channels per anchor, so anchor 1 begins at channel 4:
      // its x shift is channel 4 and its width exponent channel 6.
      conf_.emplace_back(kRetinaMapW, kRetinaMapH, 4);
      reg_.emplace_back(kRetinaMapW, kRetinaMapH, 8);
    }
  }

  // The last error outlives a fixture, so a value left by an earlier test must be cleared before
  // one is checked here.
  void SetUp() override { hv_utility::LastError::GetAndClear(); }

  // Writes the constant network of conf_ and reg_ with its description and starts the detector
  // for frames of frame_w x frame_h (input 320 x 240 for 640 x 480 and 320 x 240 frames).
  bool Start(uint32_t frame_w = 320, uint32_t frame_h = 240, double threshold = 0.5) {
    const face_test::ModelWriter model = ondra_test::RetinaConstantNetwork(conf_, reg_);
    folder_.WriteNetwork("fd/retina/mnet", model);
    // The indices come from the model just written, so name_to_id matches the network unless
    // json_edit_ changes it.
    Json::Value json = ondra_test::RetinaDetectJson(ondra_test::BlobIndices(model), threshold);
    json_edit_(json);
    folder_.WriteText("fd/retina/Detect.json", json.toStyledString());
    if (!models_.Initialize(folder_.model_dir())) return false;
    config_ =
        ondra_test::DetectorConfig(ondra_test::kRetinafaceModelId, frame_w, frame_h, frame_w / 10);
    // A tenth of the width is 64 for a 640 x 480 frame and 32 for 320 x 240. Scaled to the 320 x
    // 240 input, both are 32 pixels, which is why the two frame sizes share one input size.
    config_.minFaceSize = frame_w / 10;
    return detector_.Initialize(&config_, &models_);
  }

  bool Detect(const CropRect& rect, std::vector<FaceBox>* boxes, int frame_w = 320,
              int frame_h = 240) {
    // The picture can be blank because a constant network gives the same outputs for any pixels.
    auto frame = ondra_test::FrameHolding(ondra_test::UniformPicture(frame_w, frame_h, 0));
    Frame* frames[] = {frame.get()};
    return detector_.DetectFaceBox(frames, &rect, boxes, 1);
  }

  ondra_test::DetectorModelFolder folder_;
  HVF::ModelDescHelper models_;
  HVF::HVFDetectorConfig config_{};
  std::vector<ConstantMap> conf_;
  std::vector<ConstantMap> reg_;
  // Runs inside Start just before the JSON is written, so set it before calling Start. It stays in
  // force for later calls of Start in the same test.
  std::function<void(Json::Value&)> json_edit_ = [](Json::Value&) {};
  // Declared last and therefore destroyed first, while the config and models whose addresses went
  // into Initialize still exist.
  RetinafaceDetector detector_;
};

TEST_F(RetinafaceDetectorTest, DecodesAnchorsIntoFrameBoxes) {
  // Anchor 0 of stride 8 at cell (2, 1) with zero regression: centre (23.5, 15.5), side 32.
  conf_[0].at(2, 1, 2) = 0.9f;
  // Anchor 1 of stride 16 at cell (1, 1), shifted by half its width and twice as wide; it
  // reaches past the input and is not clipped.
  conf_[1].at(3, 1, 1) = 0.7f;
  reg_[1].at(4, 1, 1) = 0.5f;
  reg_[1].at(6, 1, 1) = std::log(2.0f);
  // A score equal to the threshold counts.
  conf_[2].at(2, 2, 3) = 0.5f;
  // None of the three boxes suppresses another, since they overlap too little: the first covers 32
  // x 32 of the second's 128 x 64, a ratio of 0.125, and the second covers about 0.03 of the
  // third's 512 x 512.
  ASSERT_TRUE(Start(640, 480));
  EXPECT_EQ(detector_.GetBatchSize(), 1u);
  std::vector<FaceBox> boxes;
  // k = 2 for a crop of 640 x 480 into 320 x 240.
  ASSERT_TRUE(Detect({100, 50, 640, 480}, &boxes, 740, 530));
  ASSERT_EQ(boxes.size(), 3u);
  ExpectRetinaBox(boxes[0], 8 * 2 + 100, 0 * 2 + 50, 39 * 2 + 100, 31 * 2 + 50, 0.9f);
  // Anchor 1 of stride 16 has side 64 and its centre at 23.5 in cell (1, 1). The shift adds 0.5 *
  // 64 = 32, giving 55.5, and the width becomes 64 * 2 = 128, so x runs from 55.5 - 63.5 = -8 to
  // 119.
  ExpectRetinaBox(boxes[1], -8 * 2 + 100, -8 * 2 + 50, 119 * 2 + 100, 55 * 2 + 50, 0.7f);
  // Anchor 0 of stride 32 at cell (3, 2): (-248 + 96, -248 + 64, 263 + 96, 263 + 64).
  ExpectRetinaBox(boxes[2], -152 * 2 + 100, -184 * 2 + 50, 359 * 2 + 100, 327 * 2 + 50, 0.5f);
}

TEST_F(RetinafaceDetectorTest, OverlappingAnchorsLeaveTheBestBox) {
  conf_[0].at(2, 1, 2) = 0.8f;
  // The neighbouring cell lies 8 pixels to the right, so the two 32 x 32 boxes share 24 x 32
  // pixels. That is 768 of 1280, an overlap of 0.6, enough for the better score to remove the
  // other.
  conf_[0].at(2, 1, 3) = 0.9f;
  conf_[0].at(2, 0, 1) = 0.4f;  // below the threshold
  ASSERT_TRUE(Start(320, 240, 0.5));
  std::vector<FaceBox> boxes;
  ASSERT_TRUE(Detect({0, 0, 320, 240}, &boxes));
  ASSERT_EQ(boxes.size(), 1u);
  ExpectRetinaBox(boxes[0], 16, 0, 47, 31, 0.9f);
}

TEST_F(RetinafaceDetectorTest, DropsBoxesThatAreNotFinite) {
  conf_[0].at(2, 1, 2) = 0.9f;
  reg_[0].at(2, 1, 2) = 1000.0f;  // e^1000 is infinite
  // A sound box in the next row shows that the infinite one is dropped alone, without failing the
  // call or suppressing its neighbour.
  conf_[0].at(2, 2, 2) = 0.8f;
  ASSERT_TRUE(Start());
  std::vector<FaceBox> boxes;
  ASSERT_TRUE(Detect({0, 0, 320, 240}, &boxes));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FLOAT_EQ(boxes[0].score, 0.8f);
}

// A box beyond four frame widths or heights is a broken output, not a face: it goes before
// anything is cut around it. Anchors of stride 8 are 32 pixels wide; each grows e^d times.
TEST_F(RetinafaceDetectorTest, DropsBoxesBeyondFourFrameSides) {
  conf_[0].at(2, 1, 2) = 0.9f;
  conf_[0].at(2, 0, 0) = 0.8f;  // 32 x 1060: taller than four frame heights (960)
  reg_[0].at(3, 0, 0) = 3.5f;
  conf_[0].at(2, 2, 3) = 0.7f;  // what a regression output of 30 makes of a face
  // Unlike e^1000, e^30 still fits in a float, so a check for finite values would let this box
  // through; the size bound has to catch it.
  reg_[0].at(2, 2, 3) = 30.0f;
  reg_[0].at(3, 2, 3) = 30.0f;
  conf_[0].at(2, 2, 1) = 0.6f;  // 32 x 643: tall, but within the bound
  // The height is 32 * e^3, about 643, under the limit of 4 * 240 = 960. The box overlaps the 0.9
  // box by only about 0.04, so suppression does not remove it either.
  reg_[0].at(3, 2, 1) = 3.0f;
  ASSERT_TRUE(Start());
  std::vector<FaceBox> boxes;
  LogCapture log;
  ASSERT_TRUE(Detect({0, 0, 320, 240}, &boxes));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_FLOAT_EQ(boxes[0].score, 0.9f);
  EXPECT_FLOAT_EQ(boxes[1].score, 0.6f);
  EXPECT_EQ(log.Count("dropped 2 boxes beyond 4 frame sides of a frame 320 x 240"), 1);
}

TEST_F(RetinafaceDetectorTest, RunsOneGroupPerFrame) {
  conf_[0].at(2, 1, 2) = 0.9f;
  ASSERT_TRUE(Start());
  auto frame = ondra_test::FrameHolding(ondra_test::UniformPicture(320, 240, 0));
  Frame* frames[] = {frame.get(), frame.get(), frame.get()};
  // The second crop is half the input size, so its boxes shrink by 0.5: 39 becomes 19.5, then 10
  // is added for the crop's left edge. The third reaches 20 rows below the frame and must still
  // work.
  const CropRect rects[] = {{0, 0, 320, 240}, {10, 0, 160, 120}, {0, 20, 320, 240}};
  std::vector<FaceBox> outputs[3];
  // Stale entries in an output list must be replaced, not added to; one box is expected below.
  outputs[1].resize(5);
  LogCapture log;
  ASSERT_TRUE(detector_.DetectFaceBox(frames, rects, outputs, 3));
  // The batch size is 1, so three frames mean three runs, and the image id within a run is 0 for
  // each of them.
  EXPECT_EQ(log.Count("image id = 0, box size = 1", hv_utility::LS_INFO), 3);
  ExpectRetinaBox(outputs[0][0], 8, 0, 39, 31, 0.9f);
  ASSERT_EQ(outputs[1].size(), 1u);
  ExpectRetinaBox(outputs[1][0], 4 + 10, 0, 19.5f + 10, 15.5f, 0.9f);
  ExpectRetinaBox(outputs[2][0], 8, 20, 39, 51, 0.9f);
  // A count of zero is a success with nothing to do, not an error.
  EXPECT_TRUE(detector_.DetectFaceBox(frames, rects, outputs, 0));
}

TEST_F(RetinafaceDetectorTest, FailsBeforeInitializeAndForOtherEngines) {
  std::vector<FaceBox> boxes;
  {
    LogCapture log;
    EXPECT_FALSE(Detect({0, 0, 320, 240}, &boxes));
    EXPECT_EQ(ErrorLines(log, "non-inited"), 1);
  }
  ASSERT_TRUE(Start());
  // Changed on the existing config and passed to Initialize directly, because Start would build
  // config_ anew and lose the engine choice.
  config_.inferenceEngine = HVF::HVF_IE_TENSORRT;
  LogCapture log;
  EXPECT_FALSE(detector_.Initialize(&config_, &models_));
  EXPECT_EQ(ErrorLines(log, "unsupported config for 6"), 1);
  EXPECT_EQ(log.Function("unsupported config for 6"), "CreateIE");
  EXPECT_EQ(ErrorLines(log, "failed in CreateIE"), 1);
  // A failed Initialize must not leave the engine of the earlier successful one in use.
  EXPECT_FALSE(Detect({0, 0, 320, 240}, &boxes));
  config_.inferenceEngine = HVF::HVF_IE_SOFTWARE_DNN;
  // Drops the lines of the failed attempts, so that the count below belongs to the new Initialize.
  log.Clear();
  EXPECT_TRUE(detector_.Initialize(&config_, &models_));
  EXPECT_EQ(log.Count("use ie :nn", hv_utility::LS_INFO), 1);
}

TEST_F(RetinafaceDetectorTest, DescriptionsThatDoNotFitFailInitialize) {
  json_edit_ = [](Json::Value& json) { json["name_to_id"].removeMember("conf16"); };
  {
    LogCapture log;
    EXPECT_FALSE(Start());
    EXPECT_EQ(ErrorLines(log, "invalid desc, name not existed"), 1);
    EXPECT_EQ(ErrorLines(log, "failed in GetNameToID for cls 1"), 1);
    EXPECT_EQ(ErrorLines(log, "failed in ie_.Initialize"), 1);
  }
  // A blob the network lacks, or one of the network in the other role (a constant output fed as
  // the input, the input read as an output), reaches the host as a description without the
  // model's entry. Blobs: the input 0, then conf8, reg8, conf16, reg16, conf32, reg32.
  struct BlobCase {
    std::function<void(Json::Value&)> edit;
    std::string line;
  };
  const BlobCase blob_cases[] = {
      {[](Json::Value& json) { json["name_to_id"]["reg32"] = 99; },
       "invalid output blob index for stride 2, reg = 99, cls = 5, blob count = 7"},
      {[](Json::Value& json) { json["name_to_id"]["data"] = 1; },
       "invalid input blob index = 1, it is no input of the network, whose inputs are 0"},
      {[](Json::Value& json) { json["name_to_id"]["conf16"] = 0; },
       "invalid output blob index for stride 1, reg = 4, cls = 0, it is no output of the "
       "network, whose outputs are 1, 2, 3, 4, 5, 6"},
  };
  for (const BlobCase& c : blob_cases) {
    json_edit_ = c.edit;
    // Cleared per case, so that the 19 read below was stored by this Start and not by an earlier
    // failure.
    hv_utility::LastError::GetAndClear();
    LogCapture log;
    EXPECT_FALSE(Start()) << c.line;
    EXPECT_EQ(ErrorLines(log, c.line), 1) << c.line;
    EXPECT_EQ(hv_utility::LastError::GetAndClear(), 19u) << c.line;
  }
  json_edit_ = [](Json::Value& json) { json["RF"]["threshold"] = "high"; };
  LogCapture log;
  EXPECT_FALSE(Start());
  EXPECT_EQ(ErrorLines(log, "failed in model_descriptor_.GetThreshold"), 1);
}

TEST_F(RetinafaceDetectorTest, WronglyShapedOutputsFailTheCall) {
  conf_[1] = ConstantMap(kRetinaMapW, kRetinaMapH, 3);
  // Start succeeds although stride 16 has 3 score channels in place of 4: output shapes are
  // checked when a prediction runs, not at initialisation.
  ASSERT_TRUE(Start());
  std::vector<FaceBox> boxes;
  LogCapture log;
  EXPECT_FALSE(Detect({0, 0, 320, 240}, &boxes));
  EXPECT_EQ(log.Count("invalid output shape of cls 1"), 1);
  for (const char* line : {"failed in PredictInner", "failed in RunTask", "failed in ie_.Predict",
                           "failed in BatchRunRetinaFace"}) {
    EXPECT_EQ(ErrorLines(log, line), 1) << line;
  }
  // The score map must be put right first, or the call would stop at cls 1 again and not reach the
  // regression map, which is now 5 cells wide against 4 for its scores.
  conf_[1] = ConstantMap(kRetinaMapW, kRetinaMapH, 4);
  reg_[2] = ConstantMap(kRetinaMapW + 1, kRetinaMapH, 8);
  ASSERT_TRUE(Start());
  log.Clear();
  EXPECT_FALSE(Detect({0, 0, 320, 240}, &boxes));
  EXPECT_EQ(log.Count("invalid output shape of reg 2"), 1);
}

// The anchor set is built on the first decode; two detectors may get there at once.
TEST_F(RetinafaceDetectorTest, TwoDetectorsDecodeAtOnce) {
  conf_[0].at(2, 1, 2) = 0.9f;
  ASSERT_TRUE(Start());
  RetinafaceDetector second;
  ASSERT_TRUE(second.Initialize(&config_, &models_));
  std::vector<FaceBox> boxes[2];
  bool results[2] = {false, false};
  // Each thread has its own detector, frame and result slot. The checks wait until both threads
  // are joined, which also keeps a failed ASSERT from returning while a thread is still joinable.
  auto run = [&](RetinafaceDetector* detector, int i) {
    auto frame = ondra_test::FrameHolding(ondra_test::UniformPicture(320, 240, 0));
    Frame* frames[] = {frame.get()};
    const CropRect rect{0, 0, 320, 240};
    results[i] = detector->DetectFaceBox(frames, &rect, &boxes[i], 1);
  };
  std::thread a(run, &detector_, 0);
  std::thread b(run, &second, 1);
  a.join();
  b.join();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(results[i]);
    ASSERT_EQ(boxes[i].size(), 1u);
    ExpectRetinaBox(boxes[i][0], 8, 0, 39, 31, 0.9f);
  }
}

// A bright red square in a 1280 x 720 picture: the stride-8 score is the mean of the network's
// first input channel over each cell, so only RGB input finds it.
TEST(RetinafacePixelsTest, FindsARedSquareAtItsFramePosition) {
  ondra_test::DetectorModelFolder folder;
  // Only conf8 is wired to the picture: its channel 2, the face score of anchor 0, follows input
  // channel 0.
  const face_test::ModelWriter model = ondra_test::ConvNetwork({
      {"conf8", 8, 4, 2, 0},
      {"reg8", 8, 8},
      {"conf16", 16, 4},
      {"reg16", 16, 8},
      {"conf32", 32, 4},
      {"reg32", 32, 8},
  });
  folder.WriteNetwork("fd/retina/mnet", model);
  folder.WriteText("fd/retina/Detect.json",
                   ondra_test::RetinaDetectJson(ondra_test::BlobIndices(model)).toStyledString());
  HVF::ModelDescHelper models;
  ASSERT_TRUE(models.Initialize(folder.model_dir()));
  HVF::HVFDetectorConfig config =
      ondra_test::DetectorConfig(ondra_test::kRetinafaceModelId, 1280, 720, 64);
  RetinafaceDetector detector;
  ASSERT_TRUE(detector.Initialize(&config, &models));  // input 640 x 368

  cv::Mat picture(720, 1280, CV_8UC3, cv::Scalar(40, 40, 40));
  // OpenCV stores pixels as BGR, so (0, 0, 255) is red. Halved for the input, the square covers 8
  // x 8 pixels at (200, 104), exactly cell (25, 13) of stride 8.
  picture(cv::Rect(400, 208, 16, 16)).setTo(cv::Scalar(0, 0, 255));
  auto frame = ondra_test::FrameHolding(picture);
  Frame* frames[] = {frame.get()};
  const CropRect rect{0, 0, 1280, 720};
  std::vector<FaceBox> boxes;
  ASSERT_TRUE(detector.DetectFaceBox(frames, &rect, &boxes, 1));
  ASSERT_EQ(boxes.size(), 1u);
  // Cell (25, 13) of stride 8, anchor (-8, -8, 23, 23), doubled back to the frame.
  ExpectRetinaBox(boxes[0], 384, 192, 446, 254, boxes[0].score);
  EXPECT_GT(boxes[0].score, 0.9f);

  picture(cv::Rect(400, 208, 16, 16)).setTo(cv::Scalar(255, 0, 0));
  auto blue = ondra_test::FrameHolding(picture);
  frames[0] = blue.get();
  ASSERT_TRUE(detector.DetectFaceBox(frames, &rect, &boxes, 1));
  EXPECT_TRUE(boxes.empty()) << "a blue square must not pass as red";
}

class NcnnRetinafaceIeTest : public RetinafaceDetectorTest {
 protected:
  bool StartEngine() {
    HVF::RetinafaceModelDescriptor desc;
    // The description is a local that ends with this call, so the engine may use it during
    // Initialize but must not keep the pointer. Start has to run first, as it writes the files and
    // fills config_.
    return desc.Initialize(folder_.retina_folder()) &&
           ie_.Initialize(folder_.retina_folder(), &config_, 320, 240, &desc);
  }
  HVF::NcnnRetinafaceIe ie_;
};

TEST_F(NcnnRetinafaceIeTest, ReadersCheckStateAndPositions) {
  ASSERT_TRUE(Start());
  uint32_t w = 0, h = 0;
  float score = 0.0f;
  float reg[4];
  {
    LogCapture log;
    EXPECT_FALSE(ie_.GetFeatureSize(0, &w, &h));
    EXPECT_FALSE(ie_.GetConfResult(0, 2, 0, 0, 0, &score));
    EXPECT_EQ(ie_.GetConfOutputPerStride(0), nullptr);
    EXPECT_EQ(ErrorLines(log, "non-inited"), 3);
  }
  ASSERT_TRUE(StartEngine());
  EXPECT_EQ(ie_.GetIeFolderName(), "nn");
  auto frame = ondra_test::FrameHolding(ondra_test::UniformPicture(320, 240, 0));
  Frame* frames[] = {frame.get(), frame.get()};
  const CropRect rects[] = {{0, 0, 320, 240}, {0, 0, 320, 240}};
  {
    LogCapture log;
    // The engine takes one frame per call; splitting longer lists is left to the detector.
    EXPECT_FALSE(ie_.Predict(frames, rects, 2));
    EXPECT_EQ(ErrorLines(log, "invalid frame count = 2"), 1);
  }
  ASSERT_TRUE(ie_.Predict(frames, rects, 1));
  ASSERT_TRUE(ie_.GetFeatureSize(2, &w, &h));
  EXPECT_EQ(w, static_cast<uint32_t>(kRetinaMapW));
  EXPECT_EQ(h, static_cast<uint32_t>(kRetinaMapH));
  LogCapture log;
  // Position 4 is one past the last column, and also past the 3 rows. The calls after it go
  // outside the 4 score channels, the 3 strides and the 2 anchors.
  EXPECT_FALSE(ie_.GetConfResult(0, 2, 0, kRetinaMapW, 0, &score));
  EXPECT_FALSE(ie_.GetConfResult(0, 4, 0, 0, 0, &score));
  EXPECT_FALSE(ie_.GetRegResult(3, 0, 0, 0, 0, reg));
  EXPECT_FALSE(ie_.GetRegResult(0, 2, 0, 0, 0, reg));
  EXPECT_FALSE(ie_.GetLandmarkResult(0, 0, 0, 0, 0, nullptr));
  EXPECT_EQ(ie_.GetRegOutputPerStride(3), nullptr);
  // Two calls above used stride 3, but this line is expected once.
  EXPECT_EQ(ErrorLines(log, "invalid stride idx = 3"), 1);
  EXPECT_NE(ie_.GetRegOutputPerStride(2), nullptr);
}

}  // namespace
