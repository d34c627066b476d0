// Head-pose tests on a detection record. Limit and reference triples are
// ordered (yaw, roll, pitch), unlike the pose stored in the face record, which
// is (yaw, pitch, roll).
#pragma once

#include <tuple>

#include "zel_object.h"

namespace qoral {
namespace kovis {

// (yaw, roll, pitch) in degrees.
using PoseLimits = std::tuple<float, float, float>;

// True when the absolute yaw, pitch or roll of the face exceeds its limit; a
// value equal to its limit passes, and a record without face information is
// never invalid.
bool IsInvalidPose(const ZelObject& object, const PoseLimits& limits);

// Sum of the absolute differences of the face's angles from `reference`; 0
// without face information.
float PoseSumOfDiff(const ZelObject& object, const PoseLimits& reference);

}  // namespace kovis
}  // namespace qoral
