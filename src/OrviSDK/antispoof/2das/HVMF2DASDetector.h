// What the multi-frame turn-head plug-in ("libHVMFDetector.so") answers to: the slots of its
// instance and its result record. It is initialised and fed with the records of the scoring
// plug-ins (HVIpCam2DASDetector.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "HVIpCam2DASDetector.h"

struct HVMF2DASResult {
  int32_t verdict;        // 0 none, 1 spoof, 2 live
  float actionScores[4];  // head actions 1 to 4
};
static_assert(sizeof(HVMF2DASResult) == 20 && offsetof(HVMF2DASResult, actionScores) == 4,
              "multi-frame plug-in result layout");

class IHVMF2DASDetector {
 public:
  virtual ~IHVMF2DASDetector() = default;
  virtual int32_t Initialize(const HVIpCam2DASInitConfig* config) = 0;
  virtual int32_t Detect(const FR_Image* image, const HVIpCam2DASFaceInput* faces,
                         HVMF2DASResult* results, uint32_t count) = 0;
  // Forgets the plug-in's own frame history.
  virtual void Reset() = 0;
};

// The factory export "HVMF2DASCreateInstance": fills *out with a new instance, or leaves it null.
using HVMF2DASFactory = int32_t (*)(IHVMF2DASDetector** out);
