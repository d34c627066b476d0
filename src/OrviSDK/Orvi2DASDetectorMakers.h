// How an anti-spoofing manager makes its detectors, and the holder it keeps them in. The makers
// can be replaced (tests install scripted detectors through them).
#pragma once

#include <functional>
#include <memory>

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
// A forwarded property answer: a negative one stays, any other becomes 0. An absent detector
// answers 0.
int32_t ForwardOrvi2DASProperty(IOrvi2DASDetector* detector, bool set, const char* key, void* value,
                                void* extra);
