// How an anti-spoofing manager makes its detectors, and the holder it keeps them in. The makers
// can be replaced (tests install scripted detectors through them).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

#include "OrviSDK/IOrvi2DASDetector.h"

struct Orvi2DASDetectorRelease {
  void operator()(IOrvi2DASDetector* detector) const {
    if (detector != nullptr) detector->Release();
  }
};
using Orvi2DASDetectorHolder = std::unique_ptr<IOrvi2DASDetector, Orvi2DASDetectorRelease>;

// Hands out a new detector with one reference; false when it cannot be made.
using Orvi2DASDetectorMaker = std::function<bool(IOrvi2DASDetector**)>;

struct Orvi2DASDetectorMakers {
  Orvi2DASDetectorMaker n, fnn, hf, mv, rn;

  // The real detectors.
  static Orvi2DASDetectorMakers Default();
};

// A new detector from `maker`, or null.
Orvi2DASDetectorHolder MakeOrvi2DASDetector(const Orvi2DASDetectorMaker& maker);
// The record a manager gives its detectors: the current size, the client's folders, the rest zero.
FR_2DASDetectorConfig Orvi2DASDetectorRecord(const FR_2DASDetectorConfig& config);
// Gives the detector its hardware preference (when it has a key) and initialises it; true when it
// took.
bool InitializeOrvi2DASDetector(IOrvi2DASDetector* detector, const FR_2DASDetectorConfig& config,
                                const char* hardwareKey, uint8_t hardwarePreference);
// The detector made, configured and initialised; null when a step failed.
Orvi2DASDetectorHolder MakeOrvi2DASDetector(const Orvi2DASDetectorMaker& maker,
                                            const FR_2DASDetectorConfig& config,
                                            const char* hardwareKey, uint8_t hardwarePreference);
// A forwarded property answer: a negative one stays, any other becomes 0. An absent detector
// answers 0.
int32_t ForwardOrvi2DASProperty(IOrvi2DASDetector* detector, bool set, const char* key, void* value,
                                void* extra);

// A manager's property call under its lock: -4 for a null key or value, -2 when out of memory.
template <class Call>
int32_t RunOrvi2DASManagerProperty(std::recursive_mutex& mutex, const char* key, const void* value,
                                   Call call) {
  if (key == nullptr || value == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex);
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return -2;
  }
}
