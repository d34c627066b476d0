/*
 * Runs the YOLOX and CenterNet box detectors on scripted engine outputs and checks the boxes that
 * come out in frame pixels. A test creates ScriptedEngines, writes the model description,
 * initializes the detector, fills the script with raw outputs or boxes and then calls
 * DetectPersonBox. The script gives the same output for each frame, so the picture content plays
 * no part; only frame and network sizes decide the mapping.
 */
#include <json/json.h>

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ondra/common/model_desc_helper.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"
#include "ondra/person_detector/centernet/centernet_detector.h"
#include "ondra/person_detector/yolox/yolox_person_detector.h"
#include "ondra/test/log_capture.h"
#include "ondra/test/scripted_detector_engines.h"

namespace {

using HVF::PersonBox;
using ondra_test::LogCapture;

// With these limits the fixture's 640 x 384 frame gives a network input of the same size, so YOLOX
// boxes need no rescaling. The grids are then 80 x 48, 40 x 24 and 20 x 12 cells for strides 8, 16
// and 32.
std::string PersonYoloXDescription(float threshold) {
  Json::Value d(Json::objectValue);
  d["threshold"] = threshold;
  d["min_input_size"] = 320;
  d["max_input_size"] = 640;
  d["input_size_stride"] = 32;
  for (const char* name : {"c8", "c16", "c32"}) d["conf_name_list"].append(name);
  for (const char* name : {"r8", "r16", "r32"}) d["reg_name_list"].append(name);
  for (int stride : {8, 16, 32}) d["stride_list"].append(stride);
  return d.toStyledString();
}

// Holds just the three settings that the detector can't start without; the batch size comes from
// the engine script in the tests that check it.
std::string CenternetDescription(int width, int height) {
  Json::Value d(Json::objectValue);
  d["ctdet"]["threshold"] = 0.3;
  d["ctdet"]["image_width"] = width;
  d["ctdet"]["image_height"] = height;
  return d.toStyledString();
}

// Owns the test frames and offers the raw pointer array that DetectPersonBox takes. The object
// must outlive the call. The pointers stay valid while `held` grows, because only the unique_ptrs
// move, not the frames.
struct Frames {
  Frames(int count, int width, int height) {
    for (int i = 0; i < count; ++i) {
      // cv::Mat takes rows before columns, hence height first.
      held.push_back(ondra_test::FrameHolding(cv::Mat(height, width, CV_8UC3, cv::Scalar::all(0))));
      pointers.push_back(held.back().get());
    }
  }
  std::vector<std::unique_ptr<HVF::CpuFrame>> held;
  std::vector<HVF::Frame*> pointers;
};

class PersonBoxDetectorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.inferenceEngine = HVF::HVF_IE_NCNN;
    config_.frameWidth = 640;
    config_.frameHeight = 384;
    // The catalogue is set up once here, before a test writes its description; the file's content
    // is read later, in the detector's Initialize.
    ASSERT_TRUE(catalogue_.Initialize(folder_.model_dir()));
  }

  HVF::HVFPersonDetectorConfig config_{};
  ondra_test::PersonObjectModelFolder folder_;
  HVF::ModelDescHelper catalogue_;
};

// No ScriptedEngines object exists in this test, so no engine can be created and both detectors
// must refuse to start, and then refuse to detect.
TEST_F(PersonBoxDetectorsTest, WithoutAnEngineNeitherDetectorStarts) {
  config_.inferenceEngine = static_cast<HVF::HVF_INFERENCE_ENGINE>(3);
  Frames frames(1, 64, 64);
  std::vector<std::vector<PersonBox>> boxes(1);
  {
    HVF::YoloXPersonDetector yolox;
    LogCapture log;
    config_.personDetectionModel = static_cast<HVF::HVF_PERSON_DETECTION_MODEL>(10);
    EXPECT_FALSE(yolox.Initialize(&config_, &catalogue_));
    EXPECT_EQ(log.Count("unsupported config for 3", hv_utility::LS_ERROR), 1);
    EXPECT_EQ(log.Count("failed in CreateIE", hv_utility::LS_ERROR), 1);
    // The two detectors differ after a failed start: YOLOX reports a batch size of 0, while
    // CenterNet still has its initial 1.
    EXPECT_EQ(yolox.GetBatchSize(), 0u);
    EXPECT_FALSE(yolox.DetectPersonBox(frames.pointers.data(), boxes.data(), 1));
    EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 1);
  }
  {
    HVF::CenternetDetector centernet;
    LogCapture log;
    EXPECT_FALSE(centernet.Initialize(&config_, &catalogue_));
    EXPECT_EQ(log.Count("Unsupported IE for 3", hv_utility::LS_ERROR), 1);
    EXPECT_EQ(log.Count("Failed in CreateIE", hv_utility::LS_ERROR), 1);
    EXPECT_EQ(centernet.GetBatchSize(), 1u);
    EXPECT_FALSE(centernet.DetectPersonBox(frames.pointers.data(), boxes.data(), 1));
    EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 1);
  }
}

TEST_F(PersonBoxDetectorsTest, YoloXDecodesCellsOfEveryStrideInChunks) {
  ondra_test::ScriptedEngines engines;
  // Two frames per run, so five frames need three runs, the last with a single frame.
  engines.script->batch_size = 2;
  folder_.WriteYoloXPerson(PersonYoloXDescription(0.5f));
  config_.personDetectionModel = static_cast<HVF::HVF_PERSON_DETECTION_MODEL>(10);
  HVF::YoloXPersonDetector detector;
  ASSERT_TRUE(detector.Initialize(&config_, &catalogue_));
  EXPECT_EQ(detector.GetBatchSize(), 2u);
  ASSERT_EQ(detector.input_width(), 640u);
  ASSERT_EQ(detector.input_height(), 384u);
  EXPECT_EQ(detector.GridColumns(0), 80u);
  EXPECT_EQ(detector.GridRows(0), 48u);

  // Stride 16 (index 1): 40 x 24 cells. Cell (3, 5) exactly at the threshold, regressions 0;
  // cell (20, 10) just below it.
  const size_t cells16 = 40 * 24;
  auto& s = *engines.script;
  s.confidences = {std::vector<float>(80 * 48, 0.0f), std::vector<float>(cells16, 0.0f),
                   std::vector<float>(20 * 12, 0.0f)};
  s.regressions = {std::vector<float>(4 * 80 * 48, 0.0f), std::vector<float>(4 * cells16, 0.0f),
                   std::vector<float>(4 * 20 * 12, 0.0f)};
  // Confidences are stored row by row: cell (3, 5) is column 3 of row 5, index 5 * 40 + 3 = 203. A
  // score equal to the threshold must be kept, while 0.49999 must be dropped.
  s.confidences[1][5 * 40 + 3] = 0.5f;
  s.confidences[1][10 * 40 + 20] = 0.49999f;
  // Stride 32 (index 2), cell (10, 5): offsets 0.5, log sizes ln 2 -> a 64 x 64 box around
  // (336, 176).
  const size_t cells32 = 20 * 12;
  const size_t cell = 5 * 20 + 10;
  s.confidences[2][cell] = 0.9f;
  // Regressions are stored as four planes of cells32 values each: x offset, y offset, log width,
  // log height. The centre is (10 + 0.5) * 32 = 336 and (5 + 0.5) * 32 = 176, the side e^(ln 2) *
  // 32 = 64, so the box runs from 304 to 368 and from 144 to 208.
  s.regressions[2][0 * cells32 + cell] = 0.5f;
  s.regressions[2][1 * cells32 + cell] = 0.5f;
  s.regressions[2][2 * cells32 + cell] = std::log(2.0f);
  s.regressions[2][3 * cells32 + cell] = std::log(2.0f);

  Frames frames(5, 640, 384);
  std::vector<std::vector<PersonBox>> boxes(5);
  ASSERT_TRUE(detector.DetectPersonBox(frames.pointers.data(), boxes.data(), 5));
  EXPECT_EQ(s.inference_counts, (std::vector<uint32_t>{2, 2, 1}));
  for (const auto& list : boxes) {
    ASSERT_EQ(list.size(), 2u);
    // Highest score first.
    EXPECT_NEAR(list[0].x, 304, 1e-3);
    EXPECT_NEAR(list[0].y, 144, 1e-3);
    EXPECT_NEAR(list[0].xe, 368, 1e-3);
    EXPECT_NEAR(list[0].ye, 208, 1e-3);
    EXPECT_FLOAT_EQ(list[0].score, 0.9f);
    // Cell (3, 5) of stride 16 with zero regressions: the centre is (48, 80) and the side e^0 * 16
    // = 16, which gives 40 to 56 and 72 to 88.
    EXPECT_FLOAT_EQ(list[1].x, 40);
    EXPECT_FLOAT_EQ(list[1].y, 72);
    EXPECT_FLOAT_EQ(list[1].xe, 56);
    EXPECT_FLOAT_EQ(list[1].ye, 88);
    EXPECT_EQ(list[1].type, 0);
  }
  // Count 0 leaves the engine alone.
  EXPECT_TRUE(detector.DetectPersonBox(nullptr, nullptr, 0));
  // Still the three runs from before. Null arrays are accepted with a count of 0.
  EXPECT_EQ(s.inference_counts.size(), 3u);

  // A failing chunk stops the call; the first chunk kept its boxes.
  s.fail_inference = true;
  boxes.assign(5, {});
  LogCapture log;
  EXPECT_FALSE(detector.DetectPersonBox(frames.pointers.data(), boxes.data(), 5));
  EXPECT_EQ(log.Count("failed in ie_->Inference", hv_utility::LS_ERROR), 1);
  // The range in the message is inclusive: frames 0 and 1 form the first chunk of two. One engine
  // error in total shows that the later chunks were not tried.
  EXPECT_EQ(log.Count("failed in BatchInference for frames 0 to 1", hv_utility::LS_ERROR), 1);
}

// Two kinds of broken output: scores that are NaN, and valid scores of 1 whose regressions are
// infinite. The call itself must succeed with an empty list.
TEST_F(PersonBoxDetectorsTest, YoloXDropsBoxesOfNonFiniteOutputs) {
  ondra_test::ScriptedEngines engines;
  folder_.WriteYoloXPerson(PersonYoloXDescription(0.5f));
  config_.personDetectionModel = static_cast<HVF::HVF_PERSON_DETECTION_MODEL>(10);
  HVF::YoloXPersonDetector detector;
  ASSERT_TRUE(detector.Initialize(&config_, &catalogue_));
  auto& s = *engines.script;
  // Each comparison with NaN is false, so a filter written as "skip if score < threshold" would
  // let these cells pass.
  s.confidences = {std::vector<float>(80 * 48, NAN), std::vector<float>(40 * 24, 0.0f),
                   std::vector<float>(20 * 12, 1.0f)};
  // An infinite offset and an infinite size make the left edge infinity minus infinity, which is
  // NaN, so a finite score alone doesn't make a box usable.
  s.regressions = {std::vector<float>(4 * 80 * 48, 0.0f), std::vector<float>(4 * 40 * 24, 0.0f),
                   std::vector<float>(4 * 20 * 12, INFINITY)};
  Frames frames(1, 640, 384);
  std::vector<std::vector<PersonBox>> boxes(1);
  ASSERT_TRUE(detector.DetectPersonBox(frames.pointers.data(), boxes.data(), 1));
  EXPECT_TRUE(boxes[0].empty());
}

// A box beyond four frame widths or heights is a broken output, not a person: it goes before the
// trackers and extractors see it, and before a clip to the frame would hide its size.
TEST_F(PersonBoxDetectorsTest, DetectorsDropBoxesBeyondFourFrameSides) {
  ondra_test::ScriptedEngines engines;
  auto& s = *engines.script;
  {
    folder_.WriteYoloXPerson(PersonYoloXDescription(0.5f));
    config_.personDetectionModel = static_cast<HVF::HVF_PERSON_DETECTION_MODEL>(10);
    HVF::YoloXPersonDetector detector;
    ASSERT_TRUE(detector.Initialize(&config_, &catalogue_));
    // Stride 32 on a 640 x 384 frame: a 20 x 12 grid. Cell 0 gives a 32 x 32 box, cell 1 one of
    // 32 e^30 on each side.
    constexpr size_t kCells = 20 * 12;
    s.confidences = {std::vector<float>(80 * 48, 0.0f), std::vector<float>(40 * 24, 0.0f),
                     std::vector<float>(kCells, 0.0f)};
    s.regressions = {std::vector<float>(4 * 80 * 48, 0.0f), std::vector<float>(4 * 40 * 24, 0.0f),
                     std::vector<float>(4 * kCells, 0.0f)};
    // Index 5 is column 5 of row 0, centred at x = 160. Both cells pass the threshold, so only the
    // size check can separate them.
    s.confidences[2][0] = s.confidences[2][5] = 0.9f;
    // Planes 2 and 3 hold the log width and height. 32 * e^30 is about 3.4e14 pixels, far beyond
    // the limits of 4 * 640 = 2560 and 4 * 384 = 1536.
    s.regressions[2][2 * kCells + 5] = s.regressions[2][3 * kCells + 5] = 30.0f;
    Frames frames(1, 640, 384);
    std::vector<std::vector<PersonBox>> boxes(1);
    ASSERT_TRUE(detector.DetectPersonBox(frames.pointers.data(), boxes.data(), 1));
    ASSERT_EQ(boxes[0].size(), 1u);
    // Cell 0 is centred on the frame corner, so its box reaches from -16 to 16. The full width of
    // 32 shows that it was not clipped.
    EXPECT_FLOAT_EQ(boxes[0][0].xe - boxes[0][0].x, 32.0f);
  }
  folder_.WriteCenternet(CenternetDescription(512, 512));
  config_.personDetectionModel = static_cast<HVF::HVF_PERSON_DETECTION_MODEL>(1);
  HVF::CenternetDetector detector;
  ASSERT_TRUE(detector.Initialize(&config_, &catalogue_));
  // On a 1024 x 512 frame, g = 0.5: the second box is 4000 wide, the third 8192.
  s.person_boxes = {{10, 128, 100, 200, 0.9f, 1},
                    {0, 128, 2000, 200, 0.8f, 0},
                    {0, 128, 4096, 200, 0.7f, 0},
                    {0, 128, 100, 1e9f, 0.6f, 0}};  // what a broken output makes of a person
  Frames wide(1, 1024, 512);
  std::vector<std::vector<PersonBox>> boxes(1);
  ASSERT_TRUE(detector.DetectPersonBox(wide.pointers.data(), boxes.data(), 1));
  ASSERT_EQ(boxes[0].size(), 2u);
  EXPECT_FLOAT_EQ(boxes[0][1].score, 0.8f);
  // The surviving box reached to 4000 and is clipped to the last pixel column, 1024 - 1. A clip
  // before the size check would have made the third box look just as harmless.
  EXPECT_FLOAT_EQ(boxes[0][1].xe, 1023.0f);
  // At the network's own size the boxes are not clipped: the bound alone keeps them in check.
  Frames square(1, 512, 512);
  // The limit is now 4 * 512 = 2048 on both sides: the width of 2000 passes, 4096 and 1e9 do not.
  ASSERT_TRUE(detector.DetectPersonBox(square.pointers.data(), boxes.data(), 1));
  ASSERT_EQ(boxes[0].size(), 2u);
  EXPECT_FLOAT_EQ(boxes[0][1].xe, 2000.0f);
}

// Checks the way back from network to frame pixels: subtract the padding, divide by the scale,
// then clip. It also covers boxes that must be dropped on the way.
TEST_F(PersonBoxDetectorsTest, CenternetUndoesTheLetterBox) {
  ondra_test::ScriptedEngines engines;
  // Smaller than the five frames below, so that a detector splitting its work by batch size would
  // be caught.
  engines.script->batch_size = 4;
  folder_.WriteCenternet(CenternetDescription(512, 512));
  config_.personDetectionModel = static_cast<HVF::HVF_PERSON_DETECTION_MODEL>(1);
  HVF::CenternetDetector detector;
  ASSERT_TRUE(detector.Initialize(&config_, &catalogue_));
  EXPECT_EQ(detector.GetBatchSize(), 4u);
  auto& s = *engines.script;
  // The scale is min(512 / 1024, 512 / 512) = 0.5. The picture fills 512 x 256 of the input, which
  // leaves (512 - 256) / 2 = 128 rows of padding above it, so y = 128 is the frame's top edge.
  s.person_boxes = {{10, 128, 100, 200, 0.9f, 1},
                    {10, 128, 600, 300, 0.8f, 0},    // past the right edge
                    {100, 200, 50, 300, 0.7f, 0},    // negative width
                    {NAN, 128, 100, 200, 0.6f, 0}};  // not a number
  // g = 0.5, pad_x 0, pad_y 128 on a 1024 x 512 frame.
  Frames wide(5, 1024, 512);
  std::vector<std::vector<PersonBox>> boxes(5);
  ASSERT_TRUE(detector.DetectPersonBox(wide.pointers.data(), boxes.data(), 5));
  // All frames in one run, whatever the batch size.
  EXPECT_EQ(s.inference_counts, std::vector<uint32_t>{5});
  // Looks at the last frame, the one beyond the batch size, to show that its list was filled too.
  // The reversed box and the NaN box are gone.
  ASSERT_EQ(boxes[4].size(), 2u);
  // x = 10 / 0.5 = 20 and xe = 100 / 0.5 = 200; y = (128 - 128) / 0.5 = 0 and ye = (200 - 128) /
  // 0.5 = 144.
  EXPECT_FLOAT_EQ(boxes[4][0].x, 20);
  EXPECT_FLOAT_EQ(boxes[4][0].y, 0);
  EXPECT_FLOAT_EQ(boxes[4][0].xe, 200);
  EXPECT_FLOAT_EQ(boxes[4][0].ye, 144);
  EXPECT_EQ(boxes[4][0].type, 1);
  // 600 / 0.5 = 1200 lies past the frame and becomes 1023, while ye = (300 - 128) / 0.5 = 344 is
  // inside and stays.
  EXPECT_FLOAT_EQ(boxes[4][1].xe, 1023);
  EXPECT_FLOAT_EQ(boxes[4][1].ye, 344);

  // g = 1: the boxes pass as they are, even past the edge.
  Frames square(1, 512, 512);
  ASSERT_TRUE(detector.DetectPersonBox(square.pointers.data(), boxes.data(), 1));
  // The invalid boxes are dropped even when nothing has to be mapped. boxes[0] still held two
  // boxes from the wide run, so a size of 2 also shows that the list is replaced, not extended.
  ASSERT_EQ(boxes[0].size(), 2u);
  EXPECT_FLOAT_EQ(boxes[0][0].y, 128);
  EXPECT_FLOAT_EQ(boxes[0][1].xe, 600);
}

// Tries one detector object three times with a different defect in the description, so each failed
// Initialize must also leave it ready for another attempt.
TEST_F(PersonBoxDetectorsTest, CenternetDescriptionFailures) {
  ondra_test::ScriptedEngines engines;
  config_.personDetectionModel = static_cast<HVF::HVF_PERSON_DETECTION_MODEL>(1);
  HVF::CenternetDetector detector;
  {
    LogCapture log;
    EXPECT_FALSE(detector.Initialize(&config_, &catalogue_));
    EXPECT_EQ(log.Count("failed in model_descriptor_.Initialize", hv_utility::LS_ERROR), 1);
  }
  // Leaves out only "image_width"; threshold and height are present, so the failure can be traced
  // to the width.
  Json::Value d;
  d["ctdet"]["threshold"] = 0.3;
  d["ctdet"]["image_height"] = 512;
  folder_.WriteCenternet(d.toStyledString());
  {
    LogCapture log;
    EXPECT_FALSE(detector.Initialize(&config_, &catalogue_));
    EXPECT_EQ(log.Count("failed in GetInputImageWidth from ModelDescriptor, Set Width from "
                        "HVFPersonDetectorConfig",
                        hv_utility::LS_ERROR),
              1);
  }
  // A width of 0 is a valid unsigned number and passes the descriptor. The detector's own size
  // check has to stop it, before a scale is computed from it.
  folder_.WriteCenternet(CenternetDescription(0, 512));
  {
    LogCapture log;
    EXPECT_FALSE(detector.Initialize(&config_, &catalogue_));
    EXPECT_EQ(log.Count("invalid network input size 0 x 512", hv_utility::LS_ERROR), 1);
  }
}

}  // namespace
