/*
 * Tests of the pose extractor that turns five landmarks into yaw, pitch and roll through three
 * support vector models. A test writes its model texts into the model folder, calls Initialize,
 * which reads the catalogue afresh, and then passes faces to Extract. Constant models show what
 * happens to an angle after prediction, linear ones show the scaling before it, and broken ones
 * show the failure paths. Expected features are worked out by hand from one sample face.
 */
#include "ondra/face_pose_estimator/svr/svr_face_pose_extractor.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hv_utility/logging/last_error.h"
#include "ondra/face_pose_estimator/test/pose_model_folder.h"
#include "ondra/test/log_capture.h"

namespace {

using HVF::FaceBox;
using HVF::HVFFaceAttr;
using HVF::SvrFacePoseExtractor;
using ondra_test::LogCapture;
using ondra_test::PoseModelFolder;

// Eyes 40.4 apart horizontally (80 after doubling and truncation), mouth 40 below the eyes.
FaceBox SvrSampleFace() {
  // The x sum 250.4 and the y sum 304, each over five points, give the mean (50.08, 60.8). Taking
  // half of 80 off gives the corner (10.08, 20.8) that the expected features subtract.
  FaceBox box{};
  box.xe = box.ye = 100;
  box.landmarks = {{30, 40}, {70.4f, 42}, {50, 60}, {35, 80}, {65, 82}};
  return box;
}

// The box is 80 x 80 around the landmarks' mean (50.08, 60.8).
const float kSvrSampleFeatures[] = {(30 - 10.08f) / 80, (40 - 20.8f) / 80,  (70.4f - 10.08f) / 80,
                                    (42 - 20.8f) / 80,  (50 - 10.08f) / 80, (60 - 20.8f) / 80,
                                    (35 - 10.08f) / 80, (80 - 20.8f) / 80,  (65 - 10.08f) / 80,
                                    (82 - 20.8f) / 80};

// The extractor is handed pointers to the three members above it. Declared last, it is destroyed
// first, while they still exist.
class SvrFacePoseExtractorTest : public ::testing::Test {
 protected:
  // The error code is state shared between tests, so one left by an earlier test must not reach
  // the check in InitializeFailures.
  void SetUp() override { hv_utility::LastError::GetAndClear(); }

  // Write the model files before this call. It can be repeated on the same extractor after the
  // files change.
  bool Initialize() { return extractor_.Initialize(&config_, models_.catalogue(), &parameter_); }

  // Passes one null frame per list of boxes, as these poses come from landmarks alone. EXPECT is
  // used because ASSERT needs a function that returns void.
  std::vector<std::vector<HVFFaceAttr>> Extract(const std::vector<std::vector<FaceBox>>& boxes) {
    std::vector<std::vector<HVFFaceAttr>> results;
    EXPECT_TRUE(
        extractor_.ExtractFaceAttr(std::vector<HVF::Frame*>(boxes.size()), boxes, &results));
    return results;
  }

  PoseModelFolder models_;
  HVF::HVFFaceAttrConfig config_{};
  HVF::FaceAttrParameter parameter_{};
  SvrFacePoseExtractor extractor_;
};

TEST_F(SvrFacePoseExtractorTest, FeaturesPlaceTheLandmarksInTheirBox) {
  float features[SvrFacePoseExtractor::kFeatureCount];
  ASSERT_TRUE(SvrFacePoseExtractor::PoseFeatures(SvrSampleFace(), features));
  // Even indices hold x and odd ones y, in landmark order: feature 7 is the y of the fourth point,
  // (80 - 20.8) / 80 = 0.74.
  for (uint32_t i = 0; i < SvrFacePoseExtractor::kFeatureCount; ++i) {
    EXPECT_NEAR(features[i], kSvrSampleFeatures[i], 1e-6f) << i;
  }
}

// Yaw passes through at 120 while pitch stops at 90, so the limit must not be applied to all three
// angles alike.
TEST_F(SvrFacePoseExtractorTest, PitchAndRollAreClampedAndRollNegated) {
  models_.WriteConstantSvrs(120, 120, 30);
  ASSERT_TRUE(Initialize());
  EXPECT_EQ(extractor_.GetBatchSize(), 1u);
  // The empty second list must keep its place in the results, so that they still line up with the
  // frames.
  const auto results = Extract({{SvrSampleFace(), SvrSampleFace()}, {}});
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[0].size(), 2u);
  EXPECT_TRUE(results[1].empty());
  EXPECT_FLOAT_EQ(results[0][1].pose.yaw, 120.0f);
  EXPECT_FLOAT_EQ(results[0][1].pose.pitch, 90.0f);
  EXPECT_FLOAT_EQ(results[0][1].pose.roll, -30.0f);

  // A roll of -120 comes out as +90: limited to -90, then negated.
  models_.WriteConstantSvrs(-120, -120, -120);
  ASSERT_TRUE(Initialize());
  const HVF::HVFPose pose = Extract({{SvrSampleFace()}})[0][0].pose;
  EXPECT_FLOAT_EQ(pose.pitch, -90.0f);
  EXPECT_FLOAT_EQ(pose.roll, 90.0f);
  EXPECT_EQ(parameter_.model_name[0], '\0') << "the SVR extractor writes no name";
}

// Each model reads one feature, so the angle shows that feature through its angle's tables.
TEST_F(SvrFacePoseExtractorTest, EachAngleUsesItsOwnTables) {
  // The model text counts features from 1, the array from 0, hence 5 for feature 4.
  models_.WriteSvr("yaw_model", ondra_test::LinearSvrModel(5));    // feature 4
  models_.WriteSvr("pitch_model", ondra_test::LinearSvrModel(8));  // feature 7
  models_.WriteSvr("roll_model", ondra_test::LinearSvrModel(1));   // feature 0
  ASSERT_TRUE(Initialize());
  const HVF::HVFPose pose = Extract({{SvrSampleFace()}})[0][0].pose;
  EXPECT_NEAR(pose.yaw, (kSvrSampleFeatures[4] - 0.50771993f) / 0.2360692f, 1e-4f);
  EXPECT_NEAR(pose.pitch, (kSvrSampleFeatures[7] - 0.7577423f) / 0.039704066f, 1e-4f);
  // Roll is (0.249 - 0.24864545) / 0.08544895, about 0.0041, and negated. That is small but well
  // above the tolerance, so a lost sign would still fail.
  EXPECT_NEAR(pose.roll, -(kSvrSampleFeatures[0] - 0.24864545f) / 0.08544895f, 1e-4f);
}

// The constant models would give 10, 20 and -30, so a zero pose can only come from the refused
// landmarks.
TEST_F(SvrFacePoseExtractorTest, DegenerateLandmarksGiveAZeroPose) {
  models_.WriteConstantSvrs(10, 20, 30);
  ASSERT_TRUE(Initialize());
  FaceBox same_eye_x = SvrSampleFace();
  same_eye_x.landmarks.eyeRight.x = 30.3f;  // 0.6 after doubling: truncated to 0
  FaceBox flat = SvrSampleFace();
  // The eyes lie at y 40 and 42, mean 41, so a mouth at 41 leaves the box no height.
  flat.landmarks.mouthLeft.y = flat.landmarks.mouthRight.y = 41;
  FaceBox not_a_number = SvrSampleFace();
  // The eye and mouth distances stay valid here; the bad value enters through the nose and the
  // mean.
  not_a_number.landmarks.nose.x = std::nanf("");
  LogCapture log;
  const auto results = Extract({{same_eye_x, flat, not_a_number, SvrSampleFace()}});
  for (int i = 0; i < 3; ++i) {
    const HVF::HVFPose& pose = results[0][i].pose;
    EXPECT_EQ(pose.yaw, 0.0f) << i;
    EXPECT_EQ(pose.pitch, 0.0f) << i;
    EXPECT_EQ(pose.roll, 0.0f) << i;
  }
  // One warning for each refused face and none for the good one, which still gets its pose after
  // three failures in the same list.
  EXPECT_EQ(log.Count("landmarks give no pose features", hv_utility::LS_WARNING), 3);
  EXPECT_FLOAT_EQ(results[0][3].pose.roll, -30.0f);
}

TEST_F(SvrFacePoseExtractorTest, ANonFinitePredictionGivesAZeroPose) {
  // Finite in the file, but the product of the coefficient and the support vector overflows.
  const std::string overflowing = ondra_test::SvmModelText("0", "1e308 5:1e308\n", 1);
  // One model overflows per round and the other two stay finite, yet all three angles must be 0: a
  // pose is never partly filled.
  for (const char* file : {"yaw_model", "pitch_model", "roll_model"}) {
    models_.WriteConstantSvrs(10, 20, 30);
    models_.WriteSvr(file, overflowing);
    ASSERT_TRUE(Initialize()) << file;
    LogCapture log;
    const auto results = Extract({{SvrSampleFace(), SvrSampleFace()}});
    for (const HVFFaceAttr& face : results[0]) {
      EXPECT_EQ(face.pose.yaw, 0.0f) << file;
      EXPECT_EQ(face.pose.pitch, 0.0f) << file;
      EXPECT_EQ(face.pose.roll, 0.0f) << file;
    }
    // The warning comes once per face, so two faces give two.
    EXPECT_EQ(log.Count("the pose models give a non-finite angle, pose 0", hv_utility::LS_WARNING),
              2)
        << file;
  }
}

// Goes through a missing file, unusable model texts and a catalogue without the pose entry, each
// of which must make Initialize return false.
TEST_F(SvrFacePoseExtractorTest, InitializeFailures) {
  models_.WriteConstantSvrs(1, 2, 3);
  models_.folder().Remove("pose/roll_model");
  {
    LogCapture log;
    EXPECT_FALSE(Initialize());
    EXPECT_EQ(hv_utility::LastError::GetAndClear(), 20u);
    EXPECT_TRUE(log.Contains("network weight doesn't exist, path = " +
                             models_.folder().model_dir() + "pose/roll_model"));
    std::vector<std::vector<HVFFaceAttr>> results;
    // A failed Initialize leaves the extractor refusing work.
    EXPECT_FALSE(extractor_.ExtractFaceAttr({nullptr}, {{SvrSampleFace()}}, &results));
    EXPECT_TRUE(log.Contains("non-inited"));
  }
  struct Case {
    std::string file;
    std::string text;
    std::vector<std::string> messages;
  };
  // The first text is a valid libsvm type (nu_svr is 4) that the regressor rejects, the second
  // fails inside svm_load_model, and the third stops after its type line.
  const std::vector<Case> cases = {
      {"yaw_model",
       ondra_test::SvmModelText("1", "0.5 1:1\n", 1, "nu_svr"),
       {"unsupport mode type = 4", "failed in yaw_svr_regressor.Initialize"}},
      {"pitch_model",
       ondra_test::SvmModelText("1", "0.5 1:1\n", 2),
       {"failed in svm_load_model", "failed in pitch_svr_regressor.Initialize"}},
      {"roll_model", "svm_type epsilon_svr\n", {"failed in roll_svr_regressor.Initialize"}},
  };
  for (const Case& c : cases) {
    // Good files are restored first, so the one named by the case is the only bad one.
    models_.WriteConstantSvrs(1, 2, 3);
    models_.WriteSvr(c.file, c.text);
    LogCapture log;
    EXPECT_FALSE(Initialize()) << c.file;
    for (const std::string& message : c.messages) {
      EXPECT_EQ(log.Count(message, hv_utility::LS_ERROR), 1) << message;
    }
  }
  models_.folder().WriteText("model.json", R"({"nn": {"face_attr": "fa"}})");
  LogCapture log;
  EXPECT_FALSE(Initialize());
  EXPECT_TRUE(log.Contains("failed to get pose path"));
}

}  // namespace
