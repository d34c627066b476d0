/*
 * Helpers that answer with status codes instead of throwing on bad arguments, and that leave the
 * caller's output or held detector untouched when they refuse.
 */
#include "LivenessContract.h"

#include "DepthLivenessDetector.h"
#include "OndraUtils.h"

namespace Liveness {

bool IsRetiredScheme(const FR_FaceFeatureScheme* scheme) {
  if (scheme == nullptr) return false;
  // The level is derived from type and subtype together, so neither alone decides whether a scheme
  // is refused.
  const int32_t level =
      OndraUtils::ToExtractModelSpeedLevel(scheme->featureType, scheme->featureSubType);
  return level >= 1 && level <= 9;
}

int32_t ReadDetectionOption(int32_t option, uint32_t detectionMode, uint32_t goalLevel,
                            uint32_t infraredOption, uint32_t* value) {
  switch (option) {
    case FR_LIVENESS_OPTION_DETECTION_MODE:
      *value = detectionMode;
      return 0;
    case FR_LIVENESS_OPTION_GOAL_LEVEL:
      *value = goalLevel;
      return 0;
    case FR_LIVENESS_OPTION_INFRARED:
      *value = infraredOption;
      return 0;
    default:
      return -4;
  }
}

int32_t CopyPerformanceStatus(const std::unique_ptr<FR_PerformanceStatus>& last,
                              std::recursive_mutex* mutex, FR_PerformanceStatus* status) {
  if (status == nullptr) return -4;
  // Checked before the copy, which writes the whole record, its size field included.
  if (status->size < sizeof(FR_PerformanceStatus)) return -7;
  std::lock_guard<std::recursive_mutex> lock(*mutex);
  if (last == nullptr) return -6;
  *status = *last;
  return 0;
}

int32_t RenewDepthDetector(IOrviLivenessDetector** held) {
  IOrviLivenessDetector* fresh = nullptr;
  // The new detector is made before the old one is released, so a failure costs the holder
  // nothing.
  if (!DepthLivenessDetector::CreateInstance(&fresh)) return -2;
  if (*held != nullptr) (*held)->Release();
  *held = fresh;
  return 0;
}

}  // namespace Liveness
