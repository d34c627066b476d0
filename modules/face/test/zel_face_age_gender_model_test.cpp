/*
 * Checks how ZelFaceAgeGenderModel turns network output into a face's age and gender, and what
 * pixels the network is given. Each test writes a small network to a temporary folder, loads it
 * with Init and, where results matter, runs Process, which fills the face's faceInfo. Constant
 * networks pin down the decoding; one that averages the colour channels makes channel order and
 * scaling visible in the result.
 */
#include "zel_face_age_gender_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "face_model_test_util.h"
#include "face_test/model_writer.h"
#include "face_test/temp_dir.h"
#include "tracker_test_util.h"
#include "zel_face_extractor.h"

namespace qoral {
namespace kovis {
namespace {

using face_model_test::FaceAt;
using face_model_test::Plain;
using face_model_test::WriteConstantModel;

class ZelFaceAgeGenderModelTest : public ::testing::Test {
 protected:
  // Needs model.Init first. Uses EXPECT because ASSERT cannot return from a function with a
  // result.
  ObjectIDs Run(const cv::Mat& picture) {
    ZelObject face = FaceAt({0, 0, 96, 96});
    EXPECT_EQ(model.Process(picture.data, picture.cols, picture.rows, ColorFormat::kRgb, face), 0);
    return *face.faceInfo;
  }

  // Declared first, hence destroyed last: the log capture covers the model's whole life, and the
  // folder outlasts the model too.
  tracker_test::LogCapture log;
  face_test::TempDir dir;
  ZelFaceAgeGenderModel model;
};

TEST_F(ZelFaceAgeGenderModelTest, DecodesAgeAndGender) {
  struct Case {
    std::vector<float> output;
    int32_t age;
    int32_t gender;
  };
  // The output holds female score, male score and age / 100: 0.254 gives 25.4, rounded to 25. In
  // the last case -2 beats -3, so the scores are compared with each other and not with a
  // threshold, and the fourth value is ignored.
  const std::vector<Case> cases{
      {{0.7f, 0.3f, 0.254f}, 25, 0},
      {{0.3f, 0.7f, 0.125f}, 13, 1},  // 12.5 rounds away from zero
      {{0.5f, 0.5f, 0.0f}, 0, 1},     // equal scores count as male
      {{-2.f, -3.f, 0.805f, 9.f}, 81, 0},
  };
  const cv::Mat picture = Plain(96, 96);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // A separate name and a fresh model for each case keep one case's weights out of the next.
    const std::string base = dir / ("Pexaro_age_" + std::to_string(i));
    WriteConstantModel(base, "data", {{"fc1", cases[i].output}});
    ZelFaceAgeGenderModel loaded;
    loaded.Init(base, 0);
    ZelObject face = FaceAt({0, 0, 96, 96});
    loaded.Process(picture.data, picture.cols, picture.rows, ColorFormat::kRgb, face);
    EXPECT_EQ(face.faceInfo->age, cases[i].age);
    EXPECT_EQ(face.faceInfo->gender, cases[i].gender);
  }
}

TEST_F(ZelFaceAgeGenderModelTest, NetworkSeesRawRgbValues) {
  // Scores are the red and green channel means, the age output a hundredth of
  // the blue one.
  face_test::ModelWriter()
      .Input("data")
      .GlobalPooling("data", "means", /*average=*/true)
      .InnerProduct("means", "fc1", 3, {1, 0, 0, 0, 1, 0, 0, 0, 0.01f})
      .Save(dir / "Pexaro_age");
  model.Init(dir / "Pexaro_age", 0);
  const ObjectIDs redder = Run(Plain(96, 96, cv::Scalar(200, 100, 37)));
  EXPECT_EQ(redder.age, 37);
  EXPECT_EQ(redder.gender, 0);
  // A BGR picture is turned to RGB first.
  const cv::Mat bgr = Plain(96, 96, cv::Scalar(64, 100, 200));
  // Without the swap the network would see red 64 and blue 200, giving age 200 and gender 1.
  ZelObject face = FaceAt({0, 0, 96, 96});
  model.Process(bgr.data, bgr.cols, bgr.rows, ColorFormat::kBgr, face);
  EXPECT_EQ(face.faceInfo->age, 64);
  EXPECT_EQ(face.faceInfo->gender, 0);
}

TEST_F(ZelFaceAgeGenderModelTest, TemplateIsTheExtractorsScaledToTheInput) {
  ZelFaceExtractor extractor;
  const float* mine = model.GetRefAnchor();
  const float* theirs = extractor.GetRefAnchor();
  // The extractor's template is for a 112 pixel input, so a coordinate of 56 there becomes 48
  // here. Both templates are read before any Init, so they must not depend on a loaded network.
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(mine[i], theirs[i] * 96.f / 112.f, 1e-3) << i;
  WriteConstantModel(dir / "Pexaro_age", "data", {{"fc1", {0.f, 1.f, 0.3f}}});
  model.Init(dir / "Pexaro_age", 0);
  EXPECT_EQ(model.GetModelInputSize(), cv::Size(96, 96));
}

}  // namespace
}  // namespace kovis
}  // namespace qoral
