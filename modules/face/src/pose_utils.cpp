/*
 * Judges a face's pose against yaw, roll and pitch limits, and measures its distance from a
 * reference pose as a sum of absolute differences.
 */
#include "pose_utils.h"

#include <cmath>

namespace qoral {
namespace kovis {

namespace {

bool Exceeds(float value, float limit) { return value > limit || value < -limit; }

}  // namespace

bool IsInvalidPose(const ZelObject& object, const PoseLimits& limits) {
  if (!object.faceInfo) return false;
  const auto [yaw, pitch, roll] = object.faceInfo->pose;
  // Limits unpack as yaw, roll, pitch but the pose as yaw, pitch, roll; bindings go by position,
  // so neither order may change alone.
  const auto [yawLimit, rollLimit, pitchLimit] = limits;
  return Exceeds(yaw, yawLimit) || Exceeds(pitch, pitchLimit) || Exceeds(roll, rollLimit);
}

float PoseSumOfDiff(const ZelObject& object, const PoseLimits& reference) {
  if (!object.faceInfo) return 0.0f;
  const auto [yaw, pitch, roll] = object.faceInfo->pose;
  const auto [yawRef, rollRef, pitchRef] = reference;
  return std::abs(roll - rollRef) + std::abs(pitch - pitchRef) + std::abs(yaw - yawRef);
}

}  // namespace kovis
}  // namespace qoral
