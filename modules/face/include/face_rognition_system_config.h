// Switches of the optional face stages, as a caller hands them to the
// recognizer: one byte each, non-zero for on.
#pragma once

#include <cstdint>

namespace qoral {
namespace kovis {

struct FaceRognitionSystemConfig {
  uint8_t maskDetection = 0;
  uint8_t poseEstimation = 0;
  uint8_t ageGenderAnalysis = 0;
};

}  // namespace kovis
}  // namespace qoral
