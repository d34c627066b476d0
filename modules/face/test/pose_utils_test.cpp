/*
 * Checks how a face's yaw, pitch and roll are judged against a PoseLimits, which serves as bounds
 * in IsInvalidPose and as a reference pose in PoseSumOfDiff. FaceWithPose builds the record that
 * both functions read through its faceInfo. PoseLimits takes yaw, roll, pitch while FacePose takes
 * yaw, pitch, roll, so arguments passed in the wrong order would still compile.
 */
#include "pose_utils.h"

#include <gtest/gtest.h>

#include <memory>

namespace qoral {
namespace kovis {
namespace {

ZelObject FaceWithPose(float yaw, float pitch, float roll) {
  ZelObject face;
  face.faceInfo = std::make_shared<ObjectIDs>();
  face.faceInfo->pose = FacePose(yaw, pitch, roll);
  return face;
}

TEST(PoseUtilsTest, LimitsBoundTheAbsoluteAnglesInclusively) {
  const PoseLimits quality(30, 15, 30);  // yaw, roll, pitch
  const struct {
    float yaw, pitch, roll;
    bool invalid;
  } cases[] = {
      {0, 0, 0, false},
      {30, 30, 15, false},
      {-30, -30, -15, false},
      {0, 0, 15.01f, true},
      {-30.5f, 0, 0, true},
      {0, 30.01f, 0, true},
      {0, -30.01f, 0, true},
      {0, 0, -15.01f, true},
      {30.01f, 0, 0, true},
      // Roll 20 is within the pitch limit but not the roll limit.
      {0, 0, 20, true},
      // Pitch 20 is above the roll limit but within the pitch limit.
      {0, 20, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsInvalidPose(FaceWithPose(c.yaw, c.pitch, c.roll), quality), c.invalid)
        << "yaw " << c.yaw << " pitch " << c.pitch << " roll " << c.roll;
  }
}

TEST(PoseUtilsTest, RecordWithoutFaceInformationIsNeverInvalid) {
  const ZelObject detection;
  EXPECT_FALSE(IsInvalidPose(detection, PoseLimits(0, 0, 0)));
  // A zero pose would give 10 + 20 + 30 = 60 here, so 0 shows that a missing faceInfo is not read
  // as zero angles.
  EXPECT_EQ(PoseSumOfDiff(detection, PoseLimits(10, 20, 30)), 0.0f);
}

TEST(PoseUtilsTest, ZeroLimitsRejectAnyNonZeroAngle) {
  EXPECT_FALSE(IsInvalidPose(FaceWithPose(0, 0, 0), PoseLimits(0, 0, 0)));
  // There is no tolerance, and the sign is dropped before comparing: |-0.001| > 0.
  EXPECT_TRUE(IsInvalidPose(FaceWithPose(0, 0, -0.001f), PoseLimits(0, 0, 0)));
}

TEST(PoseUtilsTest, SumOfDiffPairsEachAngleWithItsReference) {
  // Reference (yaw 1, roll 2, pitch 3): |3 - 2| + |-5 - 3| + |10 - 1| = 18.
  EXPECT_FLOAT_EQ(PoseSumOfDiff(FaceWithPose(10, -5, 3), PoseLimits(1, 2, 3)), 18.0f);
  // |4 - 0| + |-10 - 0| + |-3 - 0| = 17: negative angles must not cancel positive ones.
  EXPECT_FLOAT_EQ(PoseSumOfDiff(FaceWithPose(-10, 4, -3), PoseLimits(0, 0, 0)), 17.0f);
}

}  // namespace
}  // namespace kovis
}  // namespace qoral
