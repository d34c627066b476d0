#include "ondra/object_detector/yolox_object/yolox_object_detector.h"

#include <json/json.h>

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ondra/common/model_desc_helper.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"
#include "ondra/test/log_capture.h"
#include "ondra/test/scripted_detector_engines.h"

namespace {

using HVF::ObjectBox;
using HVF::YoloXObjectDetector;
using ondra_test::LogCapture;
using Proposal = YoloXObjectDetector::Proposal;

constexpr size_t kObjectCells = 8400;
constexpr size_t kValues = YoloXObjectDetector::kValuesPerCell;

std::string ObjectDescription() {
  Json::Value d(Json::objectValue);
  d["threshold"] = 0.5;
  d["min_input_size"] = 320;
  d["max_input_size"] = 640;
  d["input_size_stride"] = 32;
  for (int stride : {8, 16, 32}) d["stride_list"].append(stride);
  return d.toStyledString();
}

class YoloXObjectDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.inferenceEngine = HVF::HVF_IE_NCNN;
    config_.frameWidth = 640;
    config_.frameHeight = 640;
    folder_.WriteYoloXObject(ObjectDescription());
    ASSERT_TRUE(catalogue_.Initialize(folder_.model_dir()));
  }

  // Values of grid cell `cell` of the scripted output.
  float* Cell(size_t cell) { return &engines_.script->object_output[cell * kValues]; }

  HVF::HVFObjectDetectorConfig config_{};
  ondra_test::PersonObjectModelFolder folder_;
  HVF::ModelDescHelper catalogue_;
  ondra_test::ScriptedEngines engines_;
};

TEST_F(YoloXObjectDetectorTest, WithoutAnEngineItDoesNotStart) {
  HVF::ScriptedIeFactory<HVF::YoloXObjectIe>::Install(nullptr);
  YoloXObjectDetector detector;
  LogCapture log;
  EXPECT_FALSE(detector.Initialize(&config_, &catalogue_));
  EXPECT_EQ(log.Count("unsupported config for 3", hv_utility::LS_ERROR), 1);
  EXPECT_EQ(log.Count("failed in CreateIE", hv_utility::LS_ERROR), 1);
  EXPECT_EQ(detector.GetBatchSize(), 0u);
  std::vector<ObjectBox> boxes;
  EXPECT_FALSE(detector.DetectObjectBox(nullptr, &boxes, 1));
  EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 1);
}

TEST_F(YoloXObjectDetectorTest, GridCoversEveryStrideInOrder) {
  YoloXObjectDetector detector;
  ASSERT_TRUE(detector.Initialize(&config_, &catalogue_));
  const auto& grids = detector.grids();
  ASSERT_EQ(grids.size(), kObjectCells);
  const auto at = [&](size_t i) {
    return std::vector<uint32_t>{grids[i].column, grids[i].row, grids[i].stride};
  };
  EXPECT_EQ(at(0), (std::vector<uint32_t>{0, 0, 8}));
  EXPECT_EQ(at(81), (std::vector<uint32_t>{1, 1, 8}));
  EXPECT_EQ(at(6400), (std::vector<uint32_t>{0, 0, 16}));
  EXPECT_EQ(at(8000), (std::vector<uint32_t>{0, 0, 32}));
  EXPECT_EQ(at(8399), (std::vector<uint32_t>{19, 19, 32}));
  // A stride wider than the input gives no cell.
  std::vector<YoloXObjectDetector::GridCell> wide;
  YoloXObjectDetector::GenerateGridsAndStride({8, 1024}, 640, 640, &wide);
  EXPECT_EQ(wide.size(), 6400u);
}

TEST_F(YoloXObjectDetectorTest, DecodesThresholdsSuppressesAndClips) {
  engines_.script->batch_size = 2;
  YoloXObjectDetector detector;
  ASSERT_TRUE(detector.Initialize(&config_, &catalogue_));
  engines_.script->object_output.assign(kObjectCells * kValues, 0.0f);
  // Stride 8, cell (10, 10): objectness at the threshold is examined; class 2 gives 0.6, class 3
  // exactly the threshold and no proposal. Box 8 x 8 at (76, 76).
  float* v = Cell(10 * 80 + 10);
  v[4] = 0.5f;
  v[5 + 2] = 1.2f;
  v[5 + 3] = 1.0f;
  // Stride 8, cell (11, 10) moved left by 0.75 cells: 2 pixels from the first, IoU 0.6, another
  // label, lower score: suppressed.
  v = Cell(10 * 80 + 11);
  v[0] = -0.75f;
  v[4] = 1.0f;
  v[5 + 7] = 0.55f;
  // Objectness below the threshold: never examined, whatever the class score.
  v = Cell(30 * 80 + 30);
  v[4] = 0.49f;
  v[5 + 1] = 2.0f;
  // Stride 32, cell (0, 0): a 32 x 32 box reaching past the top left corner.
  v = Cell(8000);
  v[4] = 0.9f;
  v[5 + 79] = 1.0f;

  std::vector<std::unique_ptr<HVF::CpuFrame>> held;
  std::vector<HVF::Frame*> frames;
  for (int i = 0; i < 5; ++i) {
    held.push_back(ondra_test::FrameHolding(cv::Mat(640, 640, CV_8UC3, cv::Scalar::all(0))));
    frames.push_back(held.back().get());
  }
  std::vector<std::vector<ObjectBox>> boxes(5);
  ASSERT_TRUE(detector.DetectObjectBox(frames.data(), boxes.data(), 5));
  EXPECT_EQ(engines_.script->inference_counts, (std::vector<uint32_t>{2, 2, 1}));
  for (const auto& list : boxes) {
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FLOAT_EQ(list[0].score, 0.9f);
    EXPECT_EQ(list[0].label, 79);
    EXPECT_FLOAT_EQ(list[0].x, 0);
    EXPECT_FLOAT_EQ(list[0].y, 0);
    EXPECT_FLOAT_EQ(list[0].xe, 16);
    EXPECT_FLOAT_EQ(list[0].ye, 16);
    EXPECT_FLOAT_EQ(list[1].score, 0.6f);
    EXPECT_EQ(list[1].label, 2);
    EXPECT_FLOAT_EQ(list[1].x, 76);
    EXPECT_FLOAT_EQ(list[1].xe, 84);
  }

  // A frame twice the input: everything doubles, and what passes the far edges ends at W - 1.
  v = Cell(8399);  // stride 32, cell (19, 19): 32 x 32 from 592 to 624, doubled to 1248
  v[0] = 0.75f;    // moved right by 24: 616 to 648, doubled 1232 to 1296
  v[4] = 1.0f;
  v[5] = 0.95f;
  auto big = ondra_test::FrameHolding(cv::Mat(1280, 1280, CV_8UC3, cv::Scalar::all(0)));
  HVF::Frame* big_frame = big.get();
  ASSERT_TRUE(detector.DetectObjectBox(&big_frame, boxes.data(), 1));
  ASSERT_EQ(boxes[0].size(), 3u);
  EXPECT_FLOAT_EQ(boxes[0][0].x, 1232);
  EXPECT_FLOAT_EQ(boxes[0][0].xe, 1279);
  EXPECT_FLOAT_EQ(boxes[0][0].ye, 1248);
  EXPECT_FLOAT_EQ(boxes[0][2].x, 152);
}

TEST_F(YoloXObjectDetectorTest, SuppressionAcrossLabelsAtTheLimit) {
  // Same height, widths 29, shifted by 11: intersection 18, union 40, IoU exactly 0.45 -> both
  // stay. Shifted by 29 / 3: IoU 0.5 -> one.
  const std::vector<Proposal> at_limit = {{0, 0, 29, 1, 1, 0.9f}, {11, 0, 29, 1, 2, 0.8f}};
  std::vector<size_t> kept;
  YoloXObjectDetector::SuppressProposals(at_limit, &kept);
  EXPECT_EQ(kept, (std::vector<size_t>{0, 1}));
  const std::vector<Proposal> half = {{0, 0, 30, 1, 1, 0.9f}, {10, 0, 30, 1, 2, 0.8f}};
  YoloXObjectDetector::SuppressProposals(half, &kept);
  EXPECT_EQ(kept, std::vector<size_t>{0});
}

TEST_F(YoloXObjectDetectorTest, SortPutsTheHighestScoreFirst) {
  std::vector<Proposal> proposals;
  for (int i = 0; i < 200; ++i) {
    proposals.push_back({0, 0, 1, 1, i, static_cast<float>((i * 37) % 101) / 100.0f});
  }
  YoloXObjectDetector::SortProposals(&proposals, 0, static_cast<int>(proposals.size()) - 1);
  for (size_t i = 1; i < proposals.size(); ++i) {
    EXPECT_GE(proposals[i - 1].score, proposals[i].score);
  }
}

// A proposal beyond four frame widths or heights is a broken output: it goes before the clip to
// the frame would make it a box of the whole frame.
TEST_F(YoloXObjectDetectorTest, DropsProposalsBeyondFourFrameSides) {
  YoloXObjectDetector detector;
  ASSERT_TRUE(detector.Initialize(&config_, &catalogue_));
  engines_.script->object_output.assign(kObjectCells * kValues, 0.0f);
  float* v = Cell(10 * 80 + 10);  // 8 x 8 at (76, 76)
  v[4] = 1.0f;
  v[5] = 0.9f;
  v = Cell(8000 + 5 * 20 + 5);  // 32 x (32 e^5 = 4749): taller than four frame heights
  v[3] = 5.0f;
  v[4] = 1.0f;
  v[5] = 0.8f;
  v = Cell(8000 + 15 * 20 + 15);  // what a regression output of 30 makes of an object
  v[2] = 30.0f;
  v[3] = 30.0f;
  v[4] = 1.0f;
  v[5] = 0.7f;
  auto frame = ondra_test::FrameHolding(cv::Mat(640, 640, CV_8UC3, cv::Scalar::all(0)));
  HVF::Frame* frames[] = {frame.get()};
  std::vector<ObjectBox> boxes;
  ASSERT_TRUE(detector.DetectObjectBox(frames, &boxes, 1));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FLOAT_EQ(boxes[0].score, 0.9f);
}

}  // namespace
