#include "ondra/face_detector/generic_face_detector.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ondra/common/model_desc_helper.h"
#include "ondra/face_detector/test/face_pipeline_fixture.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"

namespace {

using HVF::CropRect;
using HVF::FaceBox;
using HVF::Frame;
using HVF::GenericFaceDetector;
using ondra_test::BoxScript;
using ondra_test::ErrorLines;
using ondra_test::LogCapture;
using ondra_test::PipelineBox;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMaxFloat = std::numeric_limits<float>::max();

class GenericFaceDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(models_.Initialize(folder_.model_dir()));
    config_ = ondra_test::DetectorConfig(ondra_test::kRetinafaceModelId, 640, 480, 0);
    config_.maxFaceSize = 10000;
    frame_ = ondra_test::FrameHolding(ondra_test::UniformPicture(640, 480, 60));
  }

  bool StartScripted() {
    detector_.SetBoxDetectorFactory(ondra_test::ScriptedFactory(script_));
    return detector_.Initialize(&config_, &models_);
  }

  // The faces DetectFace finds in frame_ when the box detector gives `boxes`.
  std::vector<FaceBox> Detect(const std::vector<FaceBox>& boxes) {
    script_->faces = [boxes](Frame*, const CropRect&) { return boxes; };
    Frame* frames[] = {frame_.get()};
    std::vector<std::vector<FaceBox>> results;
    EXPECT_TRUE(detector_.DetectFace(frames, 1, &results));
    return results.empty() ? std::vector<FaceBox>{} : results[0];
  }

  // Model id 10: RetinaFace on a constant network that finds the anchor (8, 0, 39, 31) of a
  // 320 x 240 picture, twice as wide and tall, so that it passes the minimum face size of 32.
  void StartConstantRetinaface() {
    std::vector<ondra_test::ConstantMap> conf, reg;
    for (int s = 0; s < 3; ++s) {
      conf.emplace_back(4, 3, 4);
      reg.emplace_back(4, 3, 8);
    }
    conf[0].at(2, 1, 2) = 0.9f;
    reg[0].at(2, 1, 2) = std::log(2.0f);
    reg[0].at(3, 1, 2) = std::log(2.0f);
    const face_test::ModelWriter model = ondra_test::RetinaConstantNetwork(conf, reg);
    folder_.WriteNetwork("fd/retina/mnet", model);
    folder_.WriteText(
        "fd/retina/Detect.json",
        ondra_test::RetinaDetectJson(ondra_test::BlobIndices(model)).toStyledString());
    config_ = ondra_test::DetectorConfig(10, 320, 240, 32);
    config_.maxFaceSize = 1000;
    ASSERT_TRUE(detector_.Initialize(&config_, &models_));
  }

  ondra_test::PipelineModelFolder folder_;
  HVF::ModelDescHelper models_;
  HVF::HVFDetectorConfig config_{};
  std::shared_ptr<BoxScript> script_ = std::make_shared<BoxScript>();
  std::unique_ptr<HVF::CpuFrame> frame_;
  GenericFaceDetector detector_;
};

TEST_F(GenericFaceDetectorTest, ModelIdChoosesTheBoxDetector) {
  ASSERT_NO_FATAL_FAILURE(StartConstantRetinaface());
  EXPECT_EQ(detector_.GetBatchSize(), 1u);
  auto frame = ondra_test::FrameHolding(ondra_test::UniformPicture(320, 240, 0));
  Frame* frames[] = {frame.get()};
  std::vector<std::vector<FaceBox>> results;
  ASSERT_TRUE(detector_.DetectFace(frames, 1, &results));
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0].size(), 1u);
  const FaceBox& box = results[0][0];
  EXPECT_EQ(box.x, 0.0f);  // clamped
  EXPECT_EQ(box.y, 0.0f);
  EXPECT_NEAR(box.xe, 55, 1.0f);
  // The constant landmark model puts every point at the centre of the crop square.
  EXPECT_NEAR(box.landmarks.eyeLeft.x, 23.5f, 1.0f);
  EXPECT_NEAR(box.landmarks.mouthRight.y, 15.5f, 1.0f);

  // 101: SSDLite, whose files are missing here; 11: none.
  LogCapture log;
  config_.faceDetectionModel = static_cast<HVF::HVF_FACE_DETECTION_MODEL>(101);
  EXPECT_FALSE(detector_.Initialize(&config_, &models_));
  EXPECT_TRUE(log.Contains("fd/ssd/"));
  EXPECT_EQ(ErrorLines(log, "failed in face_box_detector_->Initialize"), 1);
  config_.faceDetectionModel = static_cast<HVF::HVF_FACE_DETECTION_MODEL>(11);
  EXPECT_FALSE(detector_.Initialize(&config_, &models_));
  EXPECT_EQ(ErrorLines(log, "unsupported mode11"), 1);
  EXPECT_EQ(ErrorLines(log, "failed in CreateFaceBoxDetector"), 1);
  EXPECT_FALSE(detector_.DetectFace(frames, 1, &results));
  EXPECT_EQ(ErrorLines(log, "non-inited"), 1);
}

TEST_F(GenericFaceDetectorTest, LandmarkBatchIsFourDetectorBatchesUpTo64) {
  for (uint32_t batch : {1u, 4u, 16u, 17u, 100u}) {
    script_->batch_size = batch;
    ASSERT_TRUE(StartScripted());
    EXPECT_EQ(detector_.GetBatchSize(), batch);
  }
  // The landmark extractor's batch is not visible from outside; the runs must simply pass.
  EXPECT_EQ(Detect({PipelineBox(10, 10, 60, 60, 0.9f)}).size(), 1u);
  EXPECT_TRUE(detector_.Finalize());
  EXPECT_EQ(detector_.GetBatchSize(), 1u);
}

TEST_F(GenericFaceDetectorTest, ClampsToTheFrameAndFiltersBySize) {
  config_.minFaceSize = 40;
  ASSERT_TRUE(StartScripted());
  const std::vector<FaceBox> found = Detect({PipelineBox(-5, 10, 30, 60, 0.9f),       // 35 x 50
                                             PipelineBox(100, 100, 130, 135, 0.8f),   // 30 x 35
                                             PipelineBox(200, 200, 230, 250, 0.75f),  // 30 x 50
                                             PipelineBox(600, 450, 700, 500, 0.7f)});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].x, 0.0f);
  EXPECT_EQ(found[0].xe, 30.0f);
  EXPECT_EQ(found[0].y, 10.0f);
  EXPECT_EQ(found[1].score, 0.75f);
  EXPECT_EQ(found[1].x, 200.0f);
  EXPECT_EQ(found[2].xe, 640.0f);
  EXPECT_EQ(found[2].ye, 480.0f);
  // Landmarks are computed on the box as detected, before the clamp.
  EXPECT_NEAR(found[0].landmarks.nose.x, 12.5f, 1.0f);
}

TEST_F(GenericFaceDetectorTest, BoxesWhollyOutsideTheFrameAreDroppedAndTheRestKept) {
  ASSERT_TRUE(StartScripted());
  struct Case {
    FaceBox box;
    bool kept;
    float x, y, xe, ye;  // as delivered, when kept
  };
  const Case cases[] = {
      {PipelineBox(-30, 100, 30, 160, 0.9f), true, 0, 100, 30, 160},      // over the left edge
      {PipelineBox(610, 100, 670, 160, 0.9f), true, 610, 100, 640, 160},  // over the right edge
      {PipelineBox(100, -30, 160, 30, 0.9f), true, 100, 0, 160, 30},      // over the top edge
      {PipelineBox(100, 450, 160, 510, 0.9f), true, 100, 450, 160, 480},  // over the bottom edge
      {PipelineBox(640, 100, 700, 160, 0.9f), false, 0, 0, 0, 0},         // right of the frame
      {PipelineBox(-60, 100, 0, 160, 0.9f), false, 0, 0, 0, 0},           // left of the frame
      {PipelineBox(100, 480, 160, 540, 0.9f), false, 0, 0, 0, 0},         // below the frame
      {PipelineBox(100, -60, 160, 0, 0.9f), false, 0, 0, 0, 0},           // above the frame
      {PipelineBox(-60.7f, 100, 0.2f, 160, 0.9f), false, 0, 0, 0, 0},     // a fifth of a pixel in
      // Endless corners: the frame edge would bound the box, but it has no crop of its own.
      {PipelineBox(-kInf, 100, kInf, 160, 0.9f), false, 0, 0, 0, 0},
      {PipelineBox(100, 100, 160, kInf, 0.9f), false, 0, 0, 0, 0},
      // Corners beyond the integer range: the box covers the frame's width and keeps its crop.
      {PipelineBox(-3e9f, 100, 3e9f, 160, 0.9f), true, 0, 100, 640, 160},
      {PipelineBox(100, -kMaxFloat, 160, kMaxFloat, 0.9f), true, 100, 0, 160, 480},
  };
  std::vector<FaceBox> boxes;
  std::vector<const Case*> expected;
  for (const Case& c : cases) {
    boxes.push_back(c.box);
    if (c.kept) expected.push_back(&c);
    // Each alone, then all of them together.
    const std::vector<FaceBox> found = Detect({c.box});
    EXPECT_EQ(found.size(), c.kept ? 1u : 0u) << c.box.x << ", " << c.box.y;
  }
  const std::vector<FaceBox> found = Detect(boxes);
  ASSERT_EQ(found.size(), expected.size());
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].x, expected[i]->x) << i;
    EXPECT_EQ(found[i].y, expected[i]->y) << i;
    EXPECT_EQ(found[i].xe, expected[i]->xe) << i;
    EXPECT_EQ(found[i].ye, expected[i]->ye) << i;
  }

  // A search square reaching past the frame finds a face beyond its edge, another one a face
  // inside: the search succeeds with the one inside.
  script_->faces = [](Frame*, const CropRect& rect) {
    if (rect.x + rect.w > 640) return std::vector<FaceBox>{PipelineBox(645, 100, 690, 145, 0.9f)};
    return std::vector<FaceBox>{PipelineBox(200, 200, 240, 240, 0.9f)};
  };
  Frame* frames[] = {frame_.get()};
  const std::vector<std::vector<FaceBox>> earlier = {
      {PipelineBox(600, 100, 639, 140, 1), PipelineBox(200, 200, 240, 240, 1)}};
  std::vector<std::vector<FaceBox>> results;
  ASSERT_TRUE(detector_.TrackFace(frames, 1, &earlier, &results));
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0].size(), 1u);
  EXPECT_EQ(results[0][0].x, 200.0f);
}

TEST_F(GenericFaceDetectorTest, OrdersByScoreOrAreaOrFailsForOtherOrders) {
  const std::vector<FaceBox> boxes = {PipelineBox(0, 0, 50, 50, 0.5f),
                                      PipelineBox(100, 0, 200, 100, 0.6f),
                                      PipelineBox(300, 0, 320, 20, 0.9f)};
  struct Case {
    int32_t order;
    std::vector<float> scores;
  };
  for (const Case& c :
       {Case{0, {0.5f, 0.6f, 0.9f}}, Case{1, {0.9f, 0.6f, 0.5f}}, Case{2, {0.6f, 0.5f, 0.9f}}}) {
    config_.detectOutputOrder = static_cast<HVF::HVF_DETECT_OUTPUT_ORDER>(c.order);
    ASSERT_TRUE(StartScripted());
    const std::vector<FaceBox> found = Detect(boxes);
    ASSERT_EQ(found.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(found[i].score, c.scores[i]) << c.order;
  }
  LogCapture log;
  config_.detectOutputOrder = static_cast<HVF::HVF_DETECT_OUTPUT_ORDER>(3);
  ASSERT_TRUE(StartScripted());
  script_->faces = [boxes](Frame*, const CropRect&) { return boxes; };
  Frame* frames[] = {frame_.get()};
  std::vector<std::vector<FaceBox>> results;
  EXPECT_FALSE(detector_.DetectFace(frames, 1, &results));
  EXPECT_EQ(ErrorLines(log, "failed in ReorderBoxes"), 1);
  EXPECT_EQ(ErrorLines(log, "failed in DetectLandmarkAndReorder"), 1);
}

TEST_F(GenericFaceDetectorTest, TrackFaceSearchesAroundEarlierBoxesAndMergesPerFrame) {
  ASSERT_TRUE(StartScripted());
  // Each crop finds the face in its middle half.
  script_->faces = [](Frame*, const CropRect& rect) {
    const float q = static_cast<float>(rect.w) / 4.0f;
    return std::vector<FaceBox>{PipelineBox(rect.x + q, rect.y + q, rect.x + 3 * q, rect.y + 3 * q,
                                            0.5f + static_cast<float>(rect.x) / 1000.0f)};
  };
  auto second = ondra_test::FrameHolding(ondra_test::UniformPicture(320, 240, 60));
  Frame* frames[] = {frame_.get(), second.get(), frame_.get()};
  const std::vector<std::vector<FaceBox>> earlier = {
      {PipelineBox(100, 100, 140, 140, 1), PipelineBox(102, 100, 142, 140, 1)},
      {},
      {PipelineBox(400, 100, 440, 140, 1)}};
  std::vector<std::vector<FaceBox>> results;
  ASSERT_TRUE(detector_.TrackFace(frames, 3, &earlier, &results));
  ASSERT_EQ(results.size(), 3u);
  // Two close crops found the same face; the 0.4 suppression keeps the higher score.
  ASSERT_EQ(results[0].size(), 1u);
  EXPECT_EQ(results[0][0].x, 62.0f + 40.0f);
  EXPECT_TRUE(results[1].empty());
  ASSERT_EQ(results[2].size(), 1u);
  // The search square: twice the box's longer side, same centre.
  const CropRect& rect = script_->rects.back();
  EXPECT_EQ(rect.w, 80);
  EXPECT_EQ(rect.h, 80);
  EXPECT_EQ(rect.x, 380);
  EXPECT_EQ(rect.y, 80);
  EXPECT_EQ(script_->call_counts.back(), 3u);

  ASSERT_TRUE(detector_.TrackFace(frames, 0, &earlier, &results));
  EXPECT_TRUE(results.empty());

  LogCapture log;
  const std::vector<std::vector<FaceBox>> inverted = {{PipelineBox(140, 100, 140, 140, 1)}};
  EXPECT_FALSE(detector_.TrackFace(frames, 1, &inverted, &results));
  EXPECT_EQ(ErrorLines(log, "failed in BoxToTrackRect"), 1);
  EXPECT_FALSE(detector_.TrackFace(frames, 2, &inverted, &results));
  EXPECT_TRUE(log.Contains("earlier box lists = 1 for 2 frames"));
}

// A camera's frames may shrink: a face found near the far edge of a larger frame leaves a search
// square that shows nothing of the next one. Such squares are passed over; the search of the
// others goes on as if they had not been asked for.
TEST_F(GenericFaceDetectorTest, SearchSquaresOffTheFrameArePassedOver) {
  ASSERT_NO_FATAL_FAILURE(StartConstantRetinaface());
  auto small = ondra_test::FrameHolding(ondra_test::UniformPicture(320, 240, 0));
  Frame* frames[] = {small.get(), small.get()};
  const FaceBox inside = PipelineBox(100, 60, 220, 180, 1);
  const std::vector<std::vector<FaceBox>> only_inside = {{inside}, {}};
  std::vector<std::vector<FaceBox>> expected;
  ASSERT_TRUE(detector_.TrackFace(frames, 2, &only_inside, &expected));
  ASSERT_EQ(expected.size(), 2u);
  ASSERT_EQ(expected[0].size(), 1u);

  const std::vector<std::vector<FaceBox>> with_outside = {
      {PipelineBox(700, 100, 760, 160, 1), inside, PipelineBox(100, 400, 160, 460, 1)},
      {PipelineBox(-400, -300, -340, -240, 1)}};
  std::vector<std::vector<FaceBox>> results;
  ASSERT_TRUE(detector_.TrackFace(frames, 2, &with_outside, &results));
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[0].size(), 1u);
  EXPECT_EQ(std::vector<float>({results[0][0].x, results[0][0].y, results[0][0].xe,
                                results[0][0].ye, results[0][0].score}),
            std::vector<float>({expected[0][0].x, expected[0][0].y, expected[0][0].xe,
                                expected[0][0].ye, expected[0][0].score}));
  EXPECT_TRUE(results[1].empty());
}

TEST_F(GenericFaceDetectorTest, AFrameWithoutPixelsFailsDetection) {
  ASSERT_TRUE(StartScripted());
  auto empty = std::make_unique<HVF::CpuFrame>();
  Frame* frames[] = {empty.get()};
  std::vector<std::vector<FaceBox>> results;
  LogCapture log;
  EXPECT_FALSE(detector_.DetectFace(frames, 1, &results));
  EXPECT_EQ(ErrorLines(log, "failed in face_box_detector_->DetectFaceBox"), 1);
}

}  // namespace
