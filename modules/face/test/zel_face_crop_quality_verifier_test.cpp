/*
 * Checks that ZelFaceCropQualityVerifier files each named model output under its own key in the
 * face's verifyScores and leaves the other keys alone. Two constant models serve: one with five
 * crop-quality outputs, one with a single non_face output. The path given to Init decides which
 * set is read. Both variants run in turn on one face record, so the map gathers scores from both.
 */
#include "zel_face_crop_quality_verifier.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "face_model_test_util.h"
#include "face_test/temp_dir.h"
#include "tracker_test_util.h"

namespace qoral {
namespace kovis {
namespace {

using face_model_test::FaceAt;
using face_model_test::Plain;
using face_model_test::WriteConstantModel;
using Scores = std::map<FaceVerifyType, float>;

class ZelFaceCropQualityVerifierTest : public ::testing::Test {
 protected:
  // Each output leads with a different value, so a mix-up of names shows in the map. blur_focus
  // carries a second value, 9, and the 0.4 expected later shows that the first one is read.
  void WriteCropQuality(const std::string& base) {
    WriteConstantModel(base, "input",
                       {{"is_invalid_cropped", {0.1f}},
                        {"occluded", {0.2f}},
                        {"blur_motion", {0.3f}},
                        {"blur_focus", {0.4f, 9.f}},
                        {"bad_pose", {0.5f}}});
  }
  void WriteNonFace(const std::string& base) {
    WriteConstantModel(base, "input", {{"non_face", {0.6f}}});
  }
  void Run(ZelFaceCropQualityVerifier& model, ZelObject& face) {
    const cv::Mat picture = Plain(50, 70);
    EXPECT_EQ(model.Process(picture.data, picture.cols, picture.rows, ColorFormat::kRgb, face), 0);
  }

  tracker_test::LogCapture log;
  face_test::TempDir dir;
};

TEST_F(ZelFaceCropQualityVerifierTest, EachOutputSetsItsOwnScore) {
  WriteCropQuality(dir / "Pexaro_verifier");
  WriteNonFace(dir / "Pexaro_nonface_verifier");
  ZelFaceCropQualityVerifier quality;
  ZelFaceCropQualityVerifier nonFace;
  quality.Init(dir / "Pexaro_verifier", 0);
  nonFace.Init(dir / "Pexaro_nonface_verifier", 0);
  EXPECT_EQ(quality.GetModelName(), "CropQualityVerifier");
  EXPECT_EQ(nonFace.GetModelName(), "NonFaceQualityVerifier");

  ZelObject face = FaceAt({0, 0, 50, 70});
  face.faceInfo = std::make_shared<ObjectIDs>();
  // kOccluded is seeded to be overwritten, 0.9 becoming 0.2, and kNonFace to survive the quality
  // run at 0.8.
  face.faceInfo->verifyScores = {{FaceVerifyType::kOccluded, 0.9f},
                                 {FaceVerifyType::kNonFace, 0.8f}};
  Run(quality, face);
  EXPECT_EQ(face.faceInfo->verifyScores, (Scores{{FaceVerifyType::kIsInvalidCropped, 0.1f},
                                                 {FaceVerifyType::kOccluded, 0.2f},
                                                 {FaceVerifyType::kBlurMotion, 0.3f},
                                                 {FaceVerifyType::kBlurFocus, 0.4f},
                                                 {FaceVerifyType::kBadPose, 0.5f},
                                                 {FaceVerifyType::kNonFace, 0.8f}}));
  // If the non-face variant wrote any quality score, even a default, kBadPose would come back. It
  // stays away, the other four keep their values, and kNonFace goes from 0.8 to 0.6.
  face.faceInfo->verifyScores.erase(FaceVerifyType::kBadPose);
  Run(nonFace, face);
  EXPECT_EQ(face.faceInfo->verifyScores, (Scores{{FaceVerifyType::kIsInvalidCropped, 0.1f},
                                                 {FaceVerifyType::kOccluded, 0.2f},
                                                 {FaceVerifyType::kBlurMotion, 0.3f},
                                                 {FaceVerifyType::kBlurFocus, 0.4f},
                                                 {FaceVerifyType::kNonFace, 0.6f}}));
}

TEST_F(ZelFaceCropQualityVerifierTest, NonFaceNameAnywhereInThePathSelectsTheNonFaceModel) {
  std::filesystem::create_directory(dir / "Pexaro_nonface_verifier_models");
  // The file name is just "model", so the variant has to come from the directory part.
  WriteNonFace(dir / "Pexaro_nonface_verifier_models/model");
  WriteCropQuality(dir / "Pexaro_verifier");
  ZelFaceCropQualityVerifier model;
  model.Init(dir / "Pexaro_nonface_verifier_models/model", 0);
  EXPECT_EQ(model.GetModelName(), "NonFaceQualityVerifier");
  ZelObject face = FaceAt({0, 0, 50, 70});
  Run(model, face);
  EXPECT_EQ(face.faceInfo->verifyScores, (Scores{{FaceVerifyType::kNonFace, 0.6f}}));

  // A second Init with another path switches the variant.
  model.Init(dir / "Pexaro_verifier", 0);
  EXPECT_EQ(model.GetModelName(), "CropQualityVerifier");
  EXPECT_EQ(model.GetModelInputSize(), cv::Size(64, 64));
  Run(model, face);
  // The record is not reset between runs: five quality scores join the kNonFace entry of the first
  // model, 5 + 1 = 6.
  EXPECT_EQ(face.faceInfo->verifyScores.size(), 6u);
}

}  // namespace
}  // namespace kovis
}  // namespace qoral
