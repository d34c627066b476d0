/*
 * Runs the face detector on small generated models whose output rows are chosen by the test, so
 * the expected boxes and scores can be worked out by hand. Load saves such a model and initialises
 * the detector from it, and Detect then pushes a flat-coloured frame through Process and returns
 * the object list. The file name selects the configuration, so it matters as much as the rows.
 * DecodeLayer is tested directly on raw logits, apart from the network, and failures are checked
 * through exceptions, return codes and captured log lines.
 */
#include "zel_face_yolov5_detector.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "../../engine/test/engine_test_support.h"
#include "face_detector_test_models.h"
#include "face_test/temp_dir.h"

namespace qoral {
namespace kovis {
namespace {

using face_test::TempDir;
using test::CapturedLog;
using test::ExpectInvalidArgument;
using test::ExpectRuntimeError;
using test::SaveYoloModel;
using test::YoloRow;

constexpr int kFaceRow = 16;  // 15 values and one class score
constexpr int kMaskRow = 17;  // face and face_mask scores
const std::array<float, 10> kPoints{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// A row centred at (cx, cy) with the given size, objectness and class scores.
YoloRow Row(float cx, float cy, float w, float h, float objectness, std::vector<float> scores) {
  return YoloRow{cx, cy, w, h, objectness, kPoints, std::move(scores)};
}

class YoloV5DetectorTest : public ::testing::Test {
 protected:
  // The log is reached by reference through Get, so lines left by an earlier test could otherwise
  // satisfy Has in a later one.
  void SetUp() override { log.Clear(); }

  // Initialises the detector on `rows` saved under the model name `name`.
  void Load(const std::string& name, const std::vector<YoloRow>& rows, int rowLength,
            float confidence = -1.0f) {
    // ASSERT_EQ leaves only Load when Init fails; the calling test carries on. A confidence of -1
    // selects the model's default threshold.
    SaveYoloModel(dir / name, rows, rowLength);
    ASSERT_EQ(detector.Init(dir / (name + ".param"), confidence, 1, AspectRatio::kNone), 0);
  }

  // The list is taken by value, so a test can hand in earlier objects and compare them with what
  // comes back. Process is checked with EXPECT because GoogleTest's ASSERT macros need a function
  // returning void.
  std::vector<ZelObject> Detect(int width, int height, std::vector<ZelObject> objects = {}) {
    const cv::Mat frame(height, width, CV_8UC3, cv::Scalar(10, 20, 30));
    EXPECT_EQ(detector.Process(frame.data, width, height, ColorFormat::kRgb, 0, objects), 0);
    return objects;
  }

  // Captures the loggers before the detector could register file loggers.
  CapturedLog& log = CapturedLog::Get();
  TempDir dir;
  ZelFaceYoloV5Detector detector;
};

// A name holding both patterns is treated as a mask model: Pexaro_detect_Pexaro_mask gets 96 x 96
// input and two classes. Each name is loaded twice on one detector, so a second Init has to
// replace the earlier threshold.
TEST_F(YoloV5DetectorTest, ModelNameChoosesTheConfiguration) {
  const struct {
    const char* name;
    int rowLength;
    cv::Size inferSize;
    size_t classes;
    float defaultThreshold;
  } cases[] = {
      {"Pexaro_mask_v2", kMaskRow, {96, 96}, 2, 0.3f},
      {"Pexaro_detect", kFaceRow, {640, 384}, 1, 0.45f},
      {"Pexaro_detect_Pexaro_mask", kMaskRow, {96, 96}, 2, 0.3f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.name, {Row(0, 0, 0, 0, 0, {})}, c.rowLength);
    EXPECT_EQ(detector.GetInferSize(), c.inferSize);
    EXPECT_EQ(detector.GetDetectorIndices().size(), c.classes);
    EXPECT_EQ(detector.GetConfThreshold(), c.defaultThreshold);
    Load(c.name, {Row(0, 0, 0, 0, 0, {})}, c.rowLength, 0.7f);
    EXPECT_EQ(detector.GetConfThreshold(), 0.7f);
  }

  std::string engineName;
  const YoloV5Config config =
      detector.DetermineConfigByModelName("/m/Pexaro_detect.bin", engineName);
  EXPECT_EQ(engineName, "faceDetector");
  EXPECT_EQ(config.modelInputH, 384u);
  detector.DetermineConfigByModelName("/m/Pexaro_mask_v2.param", engineName);
  EXPECT_EQ(engineName, "faceMask");

  // A name matching neither pattern has no configuration, and Init throws instead of falling back
  // to a default.
  ExpectRuntimeError([&] { detector.Init(dir / "face.param", 0.5f, 1, AspectRatio::kNone); },
                     "Not implemented yet.");
  EXPECT_TRUE(log.Has("CV", "info", "DetermineConfigByModelName: Not implemented yet."));
}

TEST_F(YoloV5DetectorTest, DecodedRowsBecomeFacesInFramePixels) {
  // 0.9f * 0.5f equals the default threshold 0.45f exactly and the row is kept, so this path
  // includes the threshold. The second row scores 0.441 and is dropped.
  Load("Pexaro_detect", {Row(100, 50, 40, 20, 0.9f, {0.5f}), Row(300, 200, 40, 40, 0.9f, {0.49f})},
       kFaceRow);
  // One factor serves both axes, the larger of the two ratios: 1280 / 640 = 2 beats 720 / 384 =
  // 1.875. The box corner (100 - 20, 50 - 10) = (80, 40) then becomes (160, 80).
  const struct {
    int width, height;
    float scale;
  } frames[] = {{640, 384, 1.0f}, {1280, 720, 2.0f}, {320, 192, 0.5f}};
  for (const auto& f : frames) {
    SCOPED_TRACE(f.width);
    const ZelObject earlier(cv::Point2f(1, 2), 3, 4, ZelObjectType::kPerson, 0.3f);
    const std::vector<ZelObject> objects = Detect(f.width, f.height, {earlier});
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].box, earlier.box);
    const ZelObject& face = objects[1];
    EXPECT_EQ(face.type, ZelObjectType::kFace);
    EXPECT_EQ(face.conf, 0.9f * 0.5f);
    EXPECT_FLOAT_EQ(face.box.x, 80 * f.scale);
    EXPECT_FLOAT_EQ(face.box.y, 40 * f.scale);
    EXPECT_FLOAT_EQ(face.box.width, 40 * f.scale);
    EXPECT_FLOAT_EQ(face.box.height, 20 * f.scale);
    // These are model pairs 4, 0, 1 and 3, counted from 0, in that order; pair 2, (5, 6), is not
    // passed on.
    const std::vector<cv::Point2f> points{{9, 10}, {1, 2}, {3, 4}, {7, 8}};
    ASSERT_EQ(face.keypoints.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_FLOAT_EQ(face.keypoints[i].x, points[i].x * f.scale);
      EXPECT_FLOAT_EQ(face.keypoints[i].y, points[i].y * f.scale);
    }
    EXPECT_EQ(face.faceInfo, nullptr);
  }
}

TEST_F(YoloV5DetectorTest, NetworkSeesTheFrameScaledToOneInRedGreenBlueOrder) {
  // One row from the channel means m: centre (100 m0, 50 m0), size 40 x 20,
  // objectness m0 and face score 1 - m2, so only a red frame read as red
  // scaled to 1 gives a face of score 1.
  std::vector<float> weights(kFaceRow * 3, 0.0f);
  std::vector<float> bias(kFaceRow, 0.0f);
  weights[0 * 3 + 0] = 100;
  weights[1 * 3 + 0] = 50;
  bias[2] = 40;
  bias[3] = 20;
  weights[4 * 3 + 0] = 1;
  weights[15 * 3 + 2] = -1;
  bias[15] = 1;
  face_test::ModelWriter()
      .Input("input")
      .GlobalPooling("input", "channel_means", /*average=*/true)
      .InnerProduct("channel_means", "output", kFaceRow, weights, bias)
      .Save(dir / "Pexaro_detect");
  ASSERT_EQ(detector.Init(dir / "Pexaro_detect.param", 0.5f, 1, AspectRatio::kNone), 0);

  // 320 x 192 has the same shape as the 640 x 384 input, so the channel means are those of plain
  // red, (1, 0, 0), and frame coordinates are half the model's.
  const cv::Mat red(192, 320, CV_8UC3, cv::Scalar(255, 0, 0));  // as R, G, B
  std::vector<ZelObject> objects;
  ASSERT_EQ(detector.Process(red.data, 320, 192, ColorFormat::kRgb, 0, objects), 0);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_FLOAT_EQ(objects[0].conf, 1.0f);
  EXPECT_FLOAT_EQ(objects[0].box.x, (100 - 20) * 0.5f);
  EXPECT_FLOAT_EQ(objects[0].box.y, (50 - 10) * 0.5f);

  objects.clear();  // the same bytes read as B, G, R are a blue frame
  // The means become (0, 0, 1), which gives objectness 0 and face score 1 - 1 = 0.
  ASSERT_EQ(detector.Process(red.data, 320, 192, ColorFormat::kBgr, 0, objects), 0);
  EXPECT_TRUE(objects.empty());
}

TEST_F(YoloV5DetectorTest, MaskModelPicksTheBestClassLaterWinningTies) {
  // Class 0 is a plain face and class 1 a masked one, so the 0.6 tie goes to class 1. The third
  // row scores 0.5 * 0.9 = 0.45. The 8 x 8 boxes sit 40 apart, so suppression removes none.
  Load("Pexaro_mask",
       {Row(10, 10, 8, 8, 1.0f, {0.6f, 0.6f}), Row(50, 10, 8, 8, 1.0f, {0.7f, 0.2f}),
        Row(10, 50, 8, 8, 0.5f, {0.2f, 0.9f}), Row(50, 50, 8, 8, 1.0f, {0.2f, 0.25f})},
       kMaskRow);
  const std::vector<ZelObject> objects = Detect(96, 96);
  ASSERT_EQ(objects.size(), 3u);  // sorted by score; 0.25 is below the mask model's 0.3
  EXPECT_EQ(objects[0].type, ZelObjectType::kFace);
  EXPECT_FLOAT_EQ(objects[0].conf, 0.7f);
  EXPECT_EQ(objects[1].type, ZelObjectType::kFaceMask);
  EXPECT_FLOAT_EQ(objects[1].conf, 0.6f);
  EXPECT_EQ(objects[2].type, ZelObjectType::kFaceMask);
  EXPECT_FLOAT_EQ(objects[2].conf, 0.45f);
}

// Overlap is intersection over union. A spans 0 to 100 both ways and B its upper half, 5000 /
// 10000 = 0.5, so B stays; C shares 9500 of a union of 10500, about 0.905, and goes. A is the
// second row yet comes out first, because the result is ordered by score.
TEST_F(YoloV5DetectorTest, SuppressionKeepsPairsAtTheThreshold) {
  // B covers exactly half of A; C overlaps A by 0.9.
  Load("Pexaro_detect",
       {Row(50, 25, 100, 50, 0.8f, {1.0f}), Row(50, 50, 100, 100, 0.9f, {1.0f}),
        Row(55, 50, 100, 100, 0.7f, {1.0f})},
       kFaceRow);
  std::vector<ZelObject> objects = Detect(640, 384);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_FLOAT_EQ(objects[0].conf, 0.9f);
  EXPECT_FLOAT_EQ(objects[1].conf, 0.8f);

  // With suppression off there is no sorting either, and the incoming list is replaced, whereas
  // with it on earlier objects stay in front, as DecodedRowsBecomeFacesInFramePixels shows.
  detector.SetNMS(false);
  objects = Detect(640, 384, objects);
  ASSERT_EQ(objects.size(), 3u);  // rows in model order, earlier content replaced
  EXPECT_FLOAT_EQ(objects[0].conf, 0.8f);
  EXPECT_FLOAT_EQ(objects[2].conf, 0.7f);
}

// A row needs exactly 15 values plus one per class: 32 is twice 16 and is refused all the same.
TEST_F(YoloV5DetectorTest, RowsOfAnotherWidthThanTheClassListNeedAreRefusedAtInit) {
  const struct {
    const char* name;
    int rowLength;
    const char* line;
  } cases[] = {
      {"Pexaro_detect", kFaceRow - 1, "Output rows hold 15 values, the model's 1 classes need 16"},
      {"Pexaro_detect", kFaceRow + 1, "Output rows hold 17 values, the model's 1 classes need 16"},
      {"Pexaro_detect", 2 * kFaceRow, "Output rows hold 32 values, the model's 1 classes need 16"},
      {"Pexaro_mask", kMaskRow - 1, "Output rows hold 16 values, the model's 2 classes need 17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rowLength);
    SaveYoloModel(dir / c.name, {Row(10, 10, 8, 8, 1.0f, {}), Row(20, 20, 8, 8, 1.0f, {})},
                  c.rowLength);
    ExpectRuntimeError(
        [&] { detector.Init(dir / (std::string(c.name) + ".param"), -1.0f, 1, AspectRatio::kNone); },
        "Assertion error.");
    EXPECT_TRUE(log.Has("CV", "error", c.line));
  }
}

TEST_F(YoloV5DetectorTest, NonFiniteRowsAreDropped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const YoloRow good = Row(100, 50, 40, 20, 0.9f, {0.9f});
  std::vector<YoloRow> rows = {good};
  // The bad rows keep a score of 0.9 * 0.9 = 0.81, far above the threshold, so the score alone
  // would not drop them.
  for (int value = 0; value < 4; ++value) {
    for (const float bad : {nan, inf, -inf}) {
      YoloRow row = good;
      (value == 0 ? row.cx : value == 1 ? row.cy : value == 2 ? row.w : row.h) = bad;
      rows.push_back(row);
    }
  }
  YoloRow badPoint = good;
  badPoint.points[3] = nan;
  rows.push_back(badPoint);
  Load("Pexaro_detect", rows, kFaceRow);
  const std::vector<ZelObject> objects = Detect(640, 384);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_FLOAT_EQ(objects[0].box.x, 80);
}

TEST_F(YoloV5DetectorTest, RefusedCalls) {
  // A model whose blob is called scores instead of output fails in engine set-up. Load then reuses
  // the file name and the same detector, which must still be usable after the failed Init.
  test::SaveConstantModel(dir / "Pexaro_detect",
                          {{"scores", kFaceRow, 1, 0, std::vector<float>(16)}});
  ExpectInvalidArgument(
      [&] { detector.Init(dir / "Pexaro_detect.param", -1.0f, 1, AspectRatio::kNone); },
      "Engine Initialization Failed");
  EXPECT_TRUE(log.Has("SYSTEM", "error", "has no blob named output"));
  Load("Pexaro_detect", {Row(0, 0, 0, 0, 0, {})}, kFaceRow);
  const cv::Mat frame(8, 8, CV_8UC3, cv::Scalar::all(0));
  // The list starts with one object so that the last check can show the refused calls left it
  // alone.
  std::vector<ZelObject> objects(1);
  ExpectRuntimeError([&] { detector.Process(frame.data, 8, 8, ColorFormat::kRgb, objects); },
                     "Not implemented yet.");
  EXPECT_EQ(detector.Process(frame.data, 8, 8, cv::Rect(0, 0, 4, 4), ColorFormat::kRgb, 0, objects),
            -1);
  EXPECT_THROW(detector.Process(nullptr, 8, 8, ColorFormat::kRgb, 0, objects),
               std::invalid_argument);
  EXPECT_EQ(objects.size(), 1u);
}

TEST_F(YoloV5DetectorTest, RawLayerDecodingWithAnchors) {
  Load("Pexaro_detect", {Row(0, 0, 0, 0, 0, {})}, kFaceRow);
  // Two by two cells, three anchors; zero logits score 0.25 and are dropped.
  std::vector<float> layer(3 * 2 * 2 * kFaceRow, 0.0f);
  // Values lie by anchor, cell row, cell column, then position in the row, so this is row 6 and
  // starts at float 96.
  float* row = &layer[((1 * 2 + 1) * 2 + 0) * kFaceRow];  // anchor 1, cell row 1, column 0
  row[4] = 10;
  row[15] = 10;
  row[5] = 0.5f;
  row[6] = 0.25f;
  // Zero logits put the centre half a cell in, (0.5, 1.5) * 8 = (4, 12), and keep the anchor's
  // size. Landmarks use no sigmoid and count from the cell's corner: 0.5 * 10 = 5 across, 0.25 *
  // 13 + 8 = 11.25 down. firstAnchor 3 plus anchor 1 picks pair 4.
  const struct {
    uint32_t firstAnchor, stride;
    cv::Rect2f box;
    cv::Point2f firstPoint;
  } cases[] = {
      // Anchor pair 1 is 10 x 13, centre (0.5, 1.5) cells.
      {0, 8, {4 - 5, 12 - 6.5f, 10, 13}, {0.5f * 10, 0.25f * 13 + 8}},
      // Anchor pair 4 is 225 x 304.
      {3, 16, {8 - 112.5f, 24 - 152, 225, 304}, {0.5f * 225, 0.25f * 304 + 16}},
  };
  for (const auto& c : cases) {
    std::vector<ZelObject> candidates;
    detector.DecodeLayer(layer.data(), 2, 2, 2, c.firstAnchor, face_yolov5_blaze_detector.anchors,
                         c.stride, candidates);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_FLOAT_EQ(candidates[0].conf, Sigmoid(10) * Sigmoid(10));
    EXPECT_FLOAT_EQ(candidates[0].box.x, c.box.x);
    EXPECT_FLOAT_EQ(candidates[0].box.y, c.box.y);
    EXPECT_FLOAT_EQ(candidates[0].box.width, c.box.width);
    EXPECT_FLOAT_EQ(candidates[0].box.height, c.box.height);
    ASSERT_NE(candidates[0].faceInfo, nullptr);
    ASSERT_EQ(candidates[0].faceInfo->landmarks.size(), 5u);
    EXPECT_FLOAT_EQ(candidates[0].faceInfo->landmarks[0].x, c.firstPoint.x);
    EXPECT_FLOAT_EQ(candidates[0].faceInfo->landmarks[0].y, c.firstPoint.y);
    EXPECT_EQ(candidates[0].faceInfo->landmarks[1], cv::Point2f(0, c.stride));
  }

  // The score must exceed the threshold on this path.
  detector.SetConfidence(Sigmoid(10) * Sigmoid(10));
  // The one strong cell now scores exactly the threshold and is dropped, unlike a decoded row,
  // which is kept at equality.
  std::vector<ZelObject> candidates;
  detector.DecodeLayer(layer.data(), 2, 2, 2, 0, face_yolov5_blaze_detector.anchors, 8, candidates);
  EXPECT_TRUE(candidates.empty());

  // A layer past the anchors the model has is refused instead of read.
  ExpectRuntimeError(
      [&] {
        detector.DecodeLayer(layer.data(), 2, 2, 2, 3, face_yolov5_blaze_mask_detector.anchors, 16,
                             candidates);
      },
      "Assertion error.");
}

// The record does not fall evenly with sensitivity: it loses 0.025 by 75 and another 0.025 by 100,
// where an even fall would give 0.4625 at 75.
TEST_F(YoloV5DetectorTest, ConfidenceRecordsFollowSensitivity) {
  EXPECT_EQ(Sigmoid(0), 0.5f);
  Load("Pexaro_detect", {Row(0, 0, 0, 0, 0, {})}, kFaceRow);
  EXPECT_EQ(detector.GetMultiLabelConf(0).at(ZelObjectType::kFace).conf, 0.5f);
  EXPECT_FLOAT_EQ(detector.GetMultiLabelConf(100).at(ZelObjectType::kFace).conf, 0.45f);
  EXPECT_FLOAT_EQ(detector.GetMultiLabelConf(75).at(ZelObjectType::kFace).conf, 0.475f);
  Load("Pexaro_mask", {Row(0, 0, 0, 0, 0, {})}, kMaskRow);
  EXPECT_FLOAT_EQ(detector.GetMultiLabelConf(100).at(ZelObjectType::kFaceMask).conf, 0.4f);
}

}  // namespace
}  // namespace kovis
}  // namespace qoral
