// What the liveness detectors check and answer alike: the Initialize wrapper, the detection
// options of the depth and infrared detectors, the last performance record and the fresh depth
// detector the facades delegate to.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "OrviSDK/FR_FaceFeature.h"
#include "OrviSDK/FR_Records.h"
#include "OrviSDK/IOrviLivenessDetector.h"

namespace Liveness {

// Initialize as the liveness detectors run it: -4 for no record, -7 for one shorter than
// `minSize`; otherwise the detector is finalised and, under `mutex`, `start(*config)` runs.
// Running out of memory gives -2.
template <class Config, class Detector, class Start>
int32_t RunInitialize(const Config* config, uint32_t minSize, Detector* detector,
                      std::recursive_mutex* mutex, Start start) {
  if (config == nullptr) return -4;
  if (config->size < minSize) return -7;
  detector->Finalize();
  std::lock_guard<std::recursive_mutex> lock(*mutex);
  try {
    return start(*config);
  } catch (const std::bad_alloc&) {
    return -2;
  }
}

// True for a scheme of the speed levels 1 to 9, which no liveness detector takes any more; a
// null scheme (the default one) is taken.
bool IsRetiredScheme(const FR_FaceFeatureScheme* scheme);

// The mode, goal level or infrared option asked for into `value`: 0, or -4 for another option.
int32_t ReadDetectionOption(int32_t option, uint32_t detectionMode, uint32_t goalLevel,
                            uint32_t infraredOption, uint32_t* value);

// A copy of the last frame's measurement, taken under `mutex`: -4 no record, -7 too small, -6 when
// no frame was measured yet.
int32_t CopyPerformanceStatus(const std::unique_ptr<FR_PerformanceStatus>& last,
                              std::recursive_mutex* mutex, FR_PerformanceStatus* status);

// Replaces `*held` (released) with a new depth detector whose creation reference passes to the
// holder: 0, or -2 when none can be made (`*held` is then kept).
int32_t RenewDepthDetector(IOrviLivenessDetector** held);

}  // namespace Liveness
