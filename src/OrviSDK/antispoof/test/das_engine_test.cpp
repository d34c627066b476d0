/*
 * Checks the depth liveness chain piece by piece: local binary pattern codes, the two classifier
 * wrappers, the engine that turns a depth map into a verdict, face alignment, the camera
 * description parser and the per-track stabilizer. Engine tests share a fixture that writes a
 * model bundle, initialises the engine for a named camera and then judges synthetic maps one face
 * at a time. A flat map that reaches the d415 classifiers comes back as spoof, so that verdict
 * also serves as proof that the pose and distance gates let a face through.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "DasModelDesc.h"
#include "DasStabilizerImp.h"
#include "LBPGenerator.h"
#include "OcSVMClassifier.h"
#include "SVMClassifier.h"
#include "ThreedasUtils.h"
#include "das_engine_imp.h"
#include "depth_liveness_fixture.h"

namespace {

using depth_fixture::Bundle;

// The centre pixel of a 3 x 3 patch against its neighbours, listed by neighbour index
// (0 right, then counter-clockwise in 45 degree steps; 1 is up-right).
uint8_t LbpCentreCode(const int bits[8]) {
  // Neighbour r sits at (row -sin, col cos) of angle r * 45 degrees.
  const int rows[8] = {1, 0, 0, 0, 1, 2, 2, 2};
  const int cols[8] = {2, 2, 1, 0, 0, 0, 1, 2};
  uint16_t patch[9];
  std::fill(patch, patch + 9, 0);
  patch[4] = 100;
  // Neighbours are 200 or 10 around a centre of 100, so no comparison is a tie. For r = 1 the
  // target is row 0, column 2, which is patch[2]; the centre itself is patch[4].
  for (int r = 0; r < 8; ++r) patch[rows[r] * 3 + cols[r]] = bits[r] ? 200 : 10;
  LBPGenerator lbp;
  lbp.Initialize(1, 8, LBPGenerator::kNonRotationInvariantUniform);
  uint8_t codes[9];
  EXPECT_TRUE(lbp.GenerateLBPImg(patch, 3, 3, codes));
  return codes[4];
}

// With 8 neighbours, 58 patterns change value at most twice around the ring: none set, all set,
// and 7 run lengths times 8 rotations. They take codes 0 to 57, with all set last. 1,0,1,0,0,0,0,0
// changes four times and falls into the shared code 58. The last case is a run of two that wraps
// from neighbour 7 to neighbour 0, so it still counts as uniform.
TEST(LBPGeneratorTest, CodesOfTheUniformPatterns) {
  struct Case {
    int bits[8];
    uint8_t code;
  } cases[] = {{{1, 1, 1, 1, 1, 1, 1, 1}, 57},
               {{0, 0, 0, 0, 0, 0, 0, 0}, 0},
               {{1, 0, 1, 0, 0, 0, 0, 0}, 58},
               {{1, 0, 0, 0, 0, 0, 0, 1}, 10}};
  for (const Case& c : cases) EXPECT_EQ(LbpCentreCode(c.bits), c.code);
}

TEST(LBPGeneratorTest, HistogramSumsToOneAndNeedsInitialisation) {
  LBPGenerator lbp;
  unsigned size = 7;
  // Before Initialize the call fails and leaves the output alone, which is why size starts at a
  // recognisable 7.
  EXPECT_FALSE(lbp.GetLBPHistVectorSize(&size));
  EXPECT_EQ(size, 7u);
  uint16_t image[16] = {0};
  uint8_t codes[16];
  EXPECT_FALSE(lbp.GenerateLBPImg(image, 4, 4, codes));
  lbp.Initialize(1, 8, LBPGenerator::kNonRotationInvariantUniform);
  ASSERT_TRUE(lbp.GetLBPHistVectorSize(&size));
  EXPECT_EQ(size, 59u);
  for (int i = 0; i < 16; ++i) image[i] = static_cast<uint16_t>((i * 37) % 11);
  ASSERT_TRUE(lbp.GenerateLBPImg(image, 4, 4, codes));
  std::vector<float> hist(size);
  ASSERT_TRUE(lbp.GenerateLBPHistVector(codes, 4, 4, hist.data()));
  EXPECT_NEAR(std::accumulate(hist.begin(), hist.end(), 0.0), 1.0, 1e-6);
  LBPGenerator uniform;
  uniform.Initialize(1, 8, LBPGenerator::kUniform);
  ASSERT_TRUE(uniform.GetLBPHistVectorSize(&size));
  // The rotation-invariant variant keeps just the number of set neighbours, 0 to 8, plus one bin
  // for non-uniform patterns: 9 + 1 = 10.
  EXPECT_EQ(size, 10u);
}

TEST(OcSVMClassifierTest, LoadsOnlyOneClassModels) {
  Bundle bundle;
  OcSVMClassifier classifier;
  int label = 0;
  const float values[2] = {1, 1};
  EXPECT_FALSE(classifier.predict(values, 2, &label));
  EXPECT_TRUE(classifier.Initialize(bundle / "model/das/d415/whole_model"));
  // A complete two-class model, so that the one-class wrapper has to refuse it for its type and
  // not for a parse failure. The same file is loaded by the multi-class wrapper further down.
  depth_fixture::WriteText(bundle / "two_class",
                           "svm_type c_svc\nkernel_type linear\nnr_class 2\ntotal_sv 2\nrho 0\n"
                           "label 1 -1\nnr_sv 1 1\nSV\n1 1:1\n-1 1:-1\n");
  EXPECT_FALSE(classifier.Initialize(bundle / "two_class"));
  depth_fixture::WriteText(bundle / "truncated", "svm_type one_class\nkernel_type linear\n");
  EXPECT_FALSE(classifier.Initialize(bundle / "truncated"));
  EXPECT_FALSE(classifier.Initialize(bundle / "missing"));

  SVMClassifier multi;
  ASSERT_TRUE(multi.Initialize(bundle / "two_class"));
  float probability = -1;
  // The linear decision value is 1 x (1 x 2) + (-1) x (-1 x 2) - 0 = 4, which is positive and so
  // selects the first label of the model, 1.
  const float positive[1] = {2};
  ASSERT_TRUE(multi.predict(positive, 1, &label, &probability));
  EXPECT_EQ(label, 1);
  EXPECT_EQ(probability, 0.0f);  // the model holds no probability information
}

// Member order matters here: the path strings are built from bundle_, so it has to be declared
// before them. Being members, they also keep the pointers handed over in Init valid for the whole
// test.
class DasEngineTest : public ::testing::Test {
 protected:
  bool Init(const char* camera) {
    const FR_DasEngineConfig config{40, bundlePath_.c_str(), dataPath_.c_str(), cachePath_.c_str(),
                                    camera};
    return engine_.Initialize(&config);
  }
  // Runs Predict for one face built from the standard box and landmarks, and returns the verdict.
  // The return value of Predict is reported through ok, since the verdict alone does not show a
  // failure. No row stride is passed, so the map must be continuous in memory.
  DasLivenessStatus Judge(const cv::Mat& map, HVF::HVFPose pose = {0, 0, 0}, bool* ok = nullptr) {
    const FR_FaceLandmark landmark = depth_fixture::Landmark();
    HVF::HVFFace face{};
    const FR_Rectangle box = depth_fixture::Box();
    face.left = box.left;
    face.top = box.top;
    face.right = box.right;
    face.bottom = box.bottom;
    for (int k = 0; k < 5; ++k) face.points[k] = {landmark.points[k].x, landmark.points[k].y};
    DasLivenessStatus out = DAS_LIVE;
    const bool result = engine_.Predict(map.ptr<uint16_t>(0), static_cast<unsigned>(map.rows),
                                        static_cast<unsigned>(map.cols), &face, &pose, 1, &out);
    if (ok != nullptr) *ok = result;
    return out;
  }

  Bundle bundle_;
  const std::string bundlePath_ = bundle_.path();
  const std::string dataPath_ = bundle_ / "data";
  const std::string cachePath_ = bundle_ / "cache";
  DasEngineImp engine_;
};

TEST_F(DasEngineTest, FlatPlaneIsSpoofAndBumpyReliefLive) {
  ASSERT_TRUE(Init("d415"));
  EXPECT_EQ(Judge(depth_fixture::FlatMap(600)), DAS_SPOOF);
  EXPECT_EQ(Judge(depth_fixture::BumpyMap(600)), DAS_LIVE);
}

TEST_F(DasEngineTest, DistanceVerdictsAndTheSwappedCamera) {
  ASSERT_TRUE(Init("d415"));
  EXPECT_EQ(Judge(depth_fixture::FlatMap(950)), DAS_TOO_FAR);
  EXPECT_EQ(Judge(depth_fixture::FlatMap(200)), DAS_TOO_NEAR);
  EXPECT_EQ(Judge(depth_fixture::FlatMap(900)), DAS_SPOOF);  // the bound is inside
  // Initialising the same engine again switches the camera. The two maps are unchanged, but this
  // camera reports near and far the other way round.
  ASSERT_TRUE(Init("eys3d"));
  EXPECT_EQ(Judge(depth_fixture::FlatMap(950)), DAS_TOO_NEAR);
  EXPECT_EQ(Judge(depth_fixture::FlatMap(200)), DAS_TOO_FAR);
}

// The pose initialiser runs yaw, pitch, roll, while the limits are listed as yaw, roll, pitch; {0,
// 30, 0} is therefore a pitch at its limit. A value equal to the limit passes and the flat map is
// judged as spoof. The -20.01 case shows that the magnitude counts, not the sign.
TEST_F(DasEngineTest, PoseLimitsAtAndAbove) {
  ASSERT_TRUE(Init("d415"));  // limits 20 (yaw), 25 (roll), 30 (pitch)
  const cv::Mat map = depth_fixture::FlatMap(600);
  struct Case {
    HVF::HVFPose pose;
    DasLivenessStatus expected;
  } cases[] = {{{20, 0, 0}, DAS_SPOOF},   {{20.01f, 0, 0}, DAS_POSE}, {{-20.01f, 0, 0}, DAS_POSE},
               {{0, 0, 25}, DAS_SPOOF},   {{0, 0, 25.01f}, DAS_POSE}, {{0, 30, 0}, DAS_SPOOF},
               {{0, 30.01f, 0}, DAS_POSE}};
  for (const Case& c : cases) {
    EXPECT_EQ(Judge(map, c.pose), c.expected) << c.pose.yaw << " " << c.pose.pitch;
  }
}

TEST_F(DasEngineTest, InnerFaceDeviationOf100PassesAndAboveIsUndetermined) {
  ASSERT_TRUE(Init("d415"));
  // Stripes of 8 map columns between 500 and 500 + contrast: the deviation of the aligned inner
  // face grows with the contrast, which is chosen to land at and just above 100.
  auto striped = [](int contrast) {
    cv::Mat map(depth_fixture::kMapHeight, depth_fixture::kMapWidth, CV_16U);
    for (int x = 0; x < map.cols; ++x) {
      map.col(x).setTo(cv::Scalar((x / 8) % 2 == 0 ? 500 : 500 + contrast));
    }
    return map;
  };
  auto innerDeviation = [](const cv::Mat& map) {
    cv::Mat aligned;
    float points[10];
    const FR_FaceLandmark landmark = depth_fixture::Landmark();
    for (int k = 0; k < 5; ++k) {
      points[2 * k] = landmark.points[k].x;
      points[2 * k + 1] = landmark.points[k].y;
    }
    ThreedasUtils::AlignPoints(map, points, &aligned);
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(aligned(ThreedasUtils::kInnerFace), mean, deviation);
    return deviation[0];
  };
  // Deviation grows almost in proportion to contrast, so one measurement at 200 gives a starting
  // guess: a unit of 0.5 would start at contrast 200. Pixel rounding makes the guess inexact, so
  // the loops step to the last contrast at or below 100 and the first one above it.
  const double unit = innerDeviation(striped(200)) / 200;
  int at = static_cast<int>(100 / unit);
  while (innerDeviation(striped(at)) > 100) --at;
  int above = at + 1;
  while (innerDeviation(striped(above)) <= 100) ++above;
  ASSERT_LE(innerDeviation(striped(at)), 100.0);
  // Keeps the second map close to the limit; a jump well past 100 would no longer show where the
  // engine draws the line.
  ASSERT_LE(innerDeviation(striped(above)), 101.0);
  // Which verdict the classifiers give to stripes does not matter here, just that the deviation
  // gate was passed.
  EXPECT_NE(Judge(striped(at)), DAS_UNDETERMINED);
  EXPECT_EQ(Judge(striped(above)), DAS_UNDETERMINED);
}

TEST_F(DasEngineTest, CamerasWithoutClassifiers) {
  EXPECT_TRUE(Init("my_ios_cam"));  // no model files for it
  bool ok = true;
  Judge(depth_fixture::FlatMap(600), {0, 0, 0}, &ok);
  EXPECT_FALSE(ok);  // a face that reaches the classifiers cannot be judged
  ASSERT_TRUE(Init("himax"));
  // The distance check decides before any classifier is needed, so Predict succeeds for this
  // camera.
  EXPECT_EQ(Judge(depth_fixture::FlatMap(100), {0, 0, 0}, &ok), DAS_TOO_NEAR);
  EXPECT_TRUE(ok);
}

// The order of the steps matters because the later ones damage the bundle. Once the description
// file is broken even d415 is refused, so that step has to come last.
TEST_F(DasEngineTest, RefusedSettings) {
  EXPECT_FALSE(Init("nobody"));   // no member
  EXPECT_FALSE(Init("../d415"));  // names a folder outside the bundle
  EXPECT_FALSE(Init("d4/15"));
  const FR_DasEngineConfig nullCamera{40, bundlePath_.c_str(), "d", "c", nullptr};
  EXPECT_FALSE(engine_.Initialize(&nullCamera));
  // A camera with some of its model files missing is refused, unlike my_ios_cam, which has none
  // and initialises.
  std::filesystem::remove(bundle_ / "model/das/plain/inner_model");
  EXPECT_FALSE(Init("plain"));
  depth_fixture::WriteText(bundle_ / "model/das_model_desc.json", "{ not json");
  EXPECT_FALSE(Init("d415"));
}

TEST_F(DasEngineTest, AngleLimitOfTwoElementsLeavesTheThirdAtZero) {
  ASSERT_TRUE(Init("ios_two"));
  bool ok = true;
  // Pitch is compared with the third limit (0): only exactly 0 passes, on to the classifiers.
  EXPECT_EQ(Judge(depth_fixture::FlatMap(600), {0, 0.01f, 0}, &ok), DAS_POSE);
  // Predict replaces the initial DAS_LIVE with DAS_UNDETERMINED even though it returns false.
  EXPECT_EQ(Judge(depth_fixture::FlatMap(600), {0, 0, 0}, &ok), DAS_UNDETERMINED);
  EXPECT_FALSE(ok);
}

// The window reaches a quarter of the face width to each side of the nose, point 2: (140 - 100) /
// 4 = 10. It covers offsets -10 to 9, whose mean is -0.5.
TEST_F(DasEngineTest, CalibrationOfAFlatWindowKeepsTheOffset) {
  ASSERT_TRUE(Init("d415"));
  const cv::Mat map = depth_fixture::FlatMap(600);
  HVF::HVFFace face{};
  face.left = 100;
  face.right = 140;  // half = 10
  face.points[2] = {300, 200};
  HVF::HVFPose pose{7, -7, 0};
  // Every window pixel is the minimum: the mean shift is -0.5 on both axes, truncated to 0.
  EXPECT_TRUE(engine_.CalibrateAndSetDepthOffset(map.ptr<uint16_t>(0), 480, 640, &face, &pose, 1));
  int16_t x = 9;
  int16_t y = 9;
  engine_.GetDepthOffset(&x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // One deep point 4 right and 3 down of the nose.
  cv::Mat dip = map.clone();
  // 100 is smaller than the surrounding 600, which makes this pixel the window's single minimum.
  dip.at<uint16_t>(203, 304) = 100;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(
        engine_.CalibrateAndSetDepthOffset(dip.ptr<uint16_t>(0), 480, 640, &face, &pose, 1));
  }
  // Samples add up over successive calls, so the first flat calibration still pulls the mean below
  // 4 and 3.
  engine_.GetDepthOffset(&x, &y);
  EXPECT_EQ(x, 2);  // (-0.5 + 4 + 4 + 4) / 4 = 2.875
  EXPECT_EQ(y, 2);  // (-0.5 + 3 + 3 + 3) / 4 = 2.125
  pose.yaw = 7.5f;
  EXPECT_FALSE(engine_.CalibrateAndSetDepthOffset(map.ptr<uint16_t>(0), 480, 640, &face, &pose, 1));
  // A window that reaches over the map's corner is clipped.
  face.points[2] = {0, 0};
  pose.yaw = 0;
  EXPECT_TRUE(engine_.CalibrateAndSetDepthOffset(map.ptr<uint16_t>(0), 480, 640, &face, &pose, 1));
}

// Marks of distinct depths at the five landmarks of a face twice the template's size, turned by
// 20 degrees and moved by the depth offset: after the alignment each mark lies on its own
// template point, and nothing else is left.
TEST(ThreedasUtilsTest, LandmarksLandOnTheTemplate) {
  const double angle = 20.0 * CV_PI / 180.0;
  const int offsetX = 7;
  const int offsetY = -5;
  cv::Mat map(480, 640, CV_16U, cv::Scalar(0));
  FR_FaceLandmark landmark{};
  landmark.size = sizeof(landmark);
  landmark.pointCount = 5;
  auto markDepth = [](int k) { return 1000.0 * (k + 1); };
  for (int k = 0; k < 5; ++k) {
    const double x = ThreedasUtils::kRefArchor[2 * k];
    const double y = ThreedasUtils::kRefArchor[2 * k + 1];
    // Inverse of what the alignment must undo: rotate the template point, double it, then shift it
    // by (250, 120). Landmarks are rounded to whole pixels, which is one reason the positions
    // below are compared with a tolerance.
    const double mapX = 2 * (x * std::cos(angle) - y * std::sin(angle)) + 250;
    const double mapY = 2 * (x * std::sin(angle) + y * std::cos(angle)) + 120;
    landmark.points[k].x = static_cast<int16_t>(std::lround(mapX));
    landmark.points[k].y = static_cast<int16_t>(std::lround(mapY));
    // Marks are painted at landmark plus offset, so they reach the template just when alignFace
    // applies the same offset.
    cv::circle(map, cv::Point(landmark.points[k].x + offsetX, landmark.points[k].y + offsetY), 4,
               cv::Scalar(markDepth(k)), cv::FILLED);
  }
  cv::Mat aligned;
  ASSERT_TRUE(ThreedasUtils::alignFace(landmark, map, aligned, offsetX, offsetY));
  ASSERT_EQ(aligned.size(), cv::Size(ThreedasUtils::kAlignedSize, ThreedasUtils::kAlignedSize));
  ASSERT_EQ(aligned.type(), CV_16U);
  cv::Mat marks;
  aligned.convertTo(marks, CV_64F);
  double total = cv::sum(marks)[0];
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const cv::Point2d point(ThreedasUtils::kRefArchor[2 * k],
                            ThreedasUtils::kRefArchor[2 * k + 1]);
    const cv::Rect around(cv::Point(static_cast<int>(point.x) - 5, static_cast<int>(point.y) - 5),
                          cv::Size(12, 12));
    const cv::Mat window = marks(around);
    double deepest = 0;
    cv::minMaxLoc(window, nullptr, &deepest);
    EXPECT_EQ(deepest, markDepth(k));
    const cv::Moments moments = cv::moments(window);
    ASSERT_GT(moments.m00, 0);
    // The moments are relative to the window, so its corner is added back to get the centroid in
    // the aligned image.
    EXPECT_NEAR(around.x + moments.m10 / moments.m00, point.x, 0.5);
    EXPECT_NEAR(around.y + moments.m01 / moments.m00, point.y, 0.5);
    // Taking each window off the sum leaves 0 at the end if no depth lies outside the five
    // windows.
    total -= cv::sum(window)[0];
  }
  EXPECT_EQ(total, 0);
}

TEST(DasModelDescTest, WrongTypesReadAsMissing) {
  DasCameraDesc desc;
  std::string errors;
  ASSERT_TRUE(DasModelDesc::Parse(R"({"c": {"valid_range": "near", "angle_limit": [1, "x"]}})", "c",
                                  &desc, &errors));
  EXPECT_FALSE(desc.hasValidRange);
  // One usable array is enough to set the flag; the element of the wrong type and the absent third
  // one read as 0.
  EXPECT_TRUE(desc.hasAngleLimits);
  EXPECT_EQ(desc.angleLimits[0], 1.0f);
  EXPECT_EQ(desc.angleLimits[1], 0.0f);
  EXPECT_EQ(desc.angleLimits[2], 0.0f);
  EXPECT_FALSE(DasModelDesc::Parse(R"({"c": 5})", "c", &desc, &errors));
  EXPECT_FALSE(DasModelDesc::Parse(R"([1, 2])", "c", &desc, &errors));
  EXPECT_FALSE(DasModelDesc::Parse("", "c", &desc, &errors));
}

TEST(DasStabilizerTest, NewTrackOfLiveFrames) {
  DasStabilizerImp stabilizer;
  // Larger than 16 bits can hold; cut to 16 bits it would become 1.
  const unsigned id = 65537;
  const DasLivenessStatus live = DAS_LIVE;
  DasLivenessStatus out = DAS_LIVE;
  float confidence = -1;
  EXPECT_FALSE(stabilizer.AddUser(id));
  ASSERT_TRUE(stabilizer.Initialize("", ""));
  ASSERT_TRUE(stabilizer.AddUser(id));
  for (int frame = 1; frame <= 6; ++frame) {
    ASSERT_TRUE(stabilizer.UpdateUserInfo(&id, &live, 1, &out, &confidence));
    EXPECT_EQ(out, DAS_UNDETERMINED) << frame;
  }
  ASSERT_TRUE(stabilizer.UpdateUserInfo(&id, &live, 1, &out, &confidence));
  EXPECT_EQ(out, DAS_LIVE);
  EXPECT_FLOAT_EQ(confidence, 14.0f / 27.0f);
  // A pose verdict is passed on at once with full confidence, although the track was live a frame
  // earlier.
  const DasLivenessStatus pose = DAS_POSE;
  ASSERT_TRUE(stabilizer.UpdateUserInfo(&id, &pose, 1, &out, &confidence));
  EXPECT_EQ(out, DAS_POSE);
  EXPECT_EQ(confidence, 1.0f);
  const unsigned unknown = 3;
  // An id that was never added does not fail the call; it yields an undetermined result with
  // confidence 0.
  ASSERT_TRUE(stabilizer.UpdateUserInfo(&unknown, &live, 1, &out, &confidence));
  EXPECT_EQ(out, DAS_UNDETERMINED);
  EXPECT_EQ(confidence, 0.0f);
  EXPECT_TRUE(stabilizer.RemoveUser(12345));
}

}  // namespace
