// What the depth and infrared liveness detectors do alike around their own judgement: besides the
// interface ids (PrimaryInterfaceObject; each is made by a CreateInstance of its own), the run of
// Initialize, the argument checks of Detect, profiling and the last performance record, and the
// three detection options with the tracking state they reset.
// `Detector` supplies:
// - `InitializeLocked(const FR_LivenessDetectorConfig&)`, run under the lock on a record that
//   passed the checks, after the detector was finalised;
// - `SetDetectorProperty(key, value)` and `GetDetectorProperty(key, value)` for its own keys
//   (-4 for a key it does not know), run under the lock with a key that is not null;
// - `AcceptsInfraredOption()`, whether option 2 may be set now;
// - `UpdateGoals()`, after a new goal level or infrared option, and `ResetTracking()`.
// The base adds no virtual function.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "LivenessContract.h"
#include "OrviSDK/IOrviLivenessDetector.h"
#include "PrimaryInterfaceObject.h"

template <class Detector>
class LivenessDetectorBase
    : public BaseObject::PrimaryInterfaceObject<Detector, IOrviLivenessDetector> {
 public:
  int32_t Initialize(const FR_LivenessDetectorConfig* config) override {
    return Liveness::RunInitialize(config, kMinConfigSize, this, &mutex_,
                                   [this](const FR_LivenessDetectorConfig& sound) {
                                     return self()->InitializeLocked(sound);
                                   });
  }

  // "Profiling" takes a byte: non-zero measures every judged frame.
  int32_t SetProperty(const char* key, void* value, void* /*extra*/) override {
    if (key == nullptr) return -4;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (std::strcmp(key, "Profiling") != 0) return self()->SetDetectorProperty(key, value);
    if (value == nullptr) return -4;
    profiling_ = *static_cast<const uint8_t*>(value) != 0;
    return 0;
  }

  // "Performance" copies the last frame's measurement.
  int32_t GetProperty(const char* key, void* value, void* /*extra*/) override {
    if (key == nullptr) return -4;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (std::strcmp(key, "Performance") != 0) return self()->GetDetectorProperty(key, value);
    return GetPerformanceStatus(static_cast<FR_PerformanceStatus*>(value));
  }

  int32_t GetDetectionOption(int32_t option, uint32_t* value) override {
    if (value == nullptr) return -4;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return Liveness::ReadDetectionOption(option, detectionMode_, goalLevel_, infraredOption_,
                                         value);
  }

  int32_t SetDetectionOption(int32_t option, uint32_t value) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    switch (option) {
      case FR_LIVENESS_OPTION_DETECTION_MODE:
        detectionMode_ = value;
        if (value == 0) self()->ResetTracking();
        return 0;
      case FR_LIVENESS_OPTION_GOAL_LEVEL:
        goalLevel_ = value;
        break;
      case FR_LIVENESS_OPTION_INFRARED:
        if (!self()->AcceptsInfraredOption()) return -4;
        infraredOption_ = value;
        break;
      default:
        return -4;
    }
    self()->UpdateGoals();
    self()->ResetTracking();
    return 0;
  }

  // The same as GetProperty("Performance").
  int32_t GetPerformanceStatus(FR_PerformanceStatus* status) {
    return Liveness::CopyPerformanceStatus(lastMeasurement_, &measurementMutex_, status);
  }

 protected:
  static constexpr uint32_t kMinConfigSize = 96;
  static constexpr uint32_t kMinDetectConfigSize = 56;

  LivenessDetectorBase() = default;
  ~LivenessDetectorBase() override = default;

  // The checks Detect makes before anything else: -4, -7, or 0.
  static int32_t CheckDetectArgs(const FR_LivenessDetectConfig* config, uint32_t count,
                                 const FR_FaceLivenessResult* results) {
    if (config == nullptr) return -4;
    if (config->size < kMinDetectConfigSize) return -7;
    if (count == 0 || results == nullptr) return -4;
    return 0;
  }

  std::recursive_mutex measurementMutex_;
  std::recursive_mutex mutex_;
  bool profiling_ = false;
  // Replaced under measurementMutex_.
  std::unique_ptr<FR_PerformanceStatus> lastMeasurement_;
  uint32_t detectionMode_ = 0;
  uint32_t goalLevel_ = 0;
  uint32_t infraredOption_ = 0;

 private:
  Detector* self() { return static_cast<Detector*>(this); }
};
