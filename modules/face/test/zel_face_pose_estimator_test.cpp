/*
 * Checks how the pose estimator turns three lists of 66 bin scores into angles. Each call writes a
 * constant model of its own, runs it on a plain picture and reads the pose from the face record.
 * The expected angle is the softmax-weighted mean bin times 3 degrees, minus 99.
 */
#include "zel_face_pose_estimator.h"

#include <gtest/gtest.h>

#include <cmath>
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

constexpr int kBins = 66;

// Scores with `peak` added to one bin.
std::vector<float> Peaked(int bin, float peak, float rest = 0.f) {
  std::vector<float> scores(kBins, rest);
  // A peak of 40 over 0 outweighs each other bin by a factor of e^40, so the mean lands on the
  // peak's own bin.
  scores[bin] += peak;
  return scores;
}

class ZelFacePoseEstimatorTest : public ::testing::Test {
 protected:
  FacePose Pose(const std::vector<float>& yaw, const std::vector<float>& pitch,
                const std::vector<float>& roll) {
    // The counter gives each model its own files, so a call cannot pick up the scores of an
    // earlier one.
    const std::string base = dir / ("Pexaro_pose_" + std::to_string(++written));
    WriteConstantModel(base, "input", {{"fc_yaw", yaw}, {"fc_pitch", pitch}, {"fc_roll", roll}});
    ZelFacePoseEstimator model;
    model.Init(base, 0);
    const cv::Mat picture = Plain(60, 45);
    ZelObject face = FaceAt({0, 0, 40, 30});
    EXPECT_EQ(model.Process(picture.data, picture.cols, picture.rows, ColorFormat::kRgb, face), 0);
    return face.faceInfo->pose;
  }

  tracker_test::LogCapture log;
  face_test::TempDir dir;
  int written = 0;
};

TEST_F(ZelFacePoseEstimatorTest, AnglesAreTheExpectedBinInDegrees) {
  struct Case {
    const char* name;
    std::vector<float> scores;
    float angle;
    float tolerance;
  };
  // Flat scores give the mean bin 32.5, and 32.5 * 3 - 99 = -1.5. Bin 65 gives 195 - 99 = 96.
  const std::vector<Case> cases{
      {"flat", std::vector<float>(kBins, 0.3f), -1.5f, 1e-3f},
      {"centre bin", Peaked(33, 40.f), 0.f, 1e-3f},
      {"first bin", Peaked(0, 40.f), -99.f, 1e-3f},
      {"last bin", Peaked(65, 40.f), 96.f, 1e-3f},
      // Two equal neighbours share the weight: bin 40.5.
      {"between bins",
       [] {
         auto s = Peaked(40, 30.f);
         s[41] += 30.f;
         return s;
       }(),
       22.5f, 1e-3f},
      // Scores far beyond exp's range decode like their differences.
      {"huge scores", Peaked(10, 50.f, 1000.f), -69.f, 1e-3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FacePose pose = Pose(c.scores, c.scores, c.scores);
    EXPECT_NEAR(std::get<0>(pose), c.angle, c.tolerance);
    EXPECT_TRUE(std::isfinite(std::get<0>(pose)));
  }
}

TEST_F(ZelFacePoseEstimatorTest, OutputsFillYawPitchRollInThatOrder) {
  // 43 * 3 - 99 = 30, 23 * 3 - 99 = -30 and 35 * 3 - 99 = 6: three different angles, so swapped
  // outputs would show.
  const FacePose pose = Pose(Peaked(43, 40.f), Peaked(23, 40.f), Peaked(35, 40.f));
  EXPECT_NEAR(std::get<0>(pose), 30.f, 1e-3);
  EXPECT_NEAR(std::get<1>(pose), -30.f, 1e-3);
  EXPECT_NEAR(std::get<2>(pose), 6.f, 1e-3);
}

}  // namespace
}  // namespace kovis
}  // namespace qoral
