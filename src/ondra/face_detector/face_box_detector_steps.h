// Steps that the face box detectors share: the choice of the inference engine, the walk over
// frames in inference-sized groups, and the last check on a decoded box.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"

namespace HVF {

// The engine folder name for the configured inference engine when the engine is the one the
// detectors build (ncnn); otherwise logs "unsupported config for %u" in the name of `CreateIE`.
bool ChooseDetectorIe(const HVFDetectorConfig* config, std::string* folder_name);

// Calls run_group(first, n) for consecutive groups of `batch_size` of the `count` frames, the
// last one possibly shorter; stops at the first group that fails.
template <typename RunGroup>
bool ForEachFrameGroup(uint32_t count, uint32_t batch_size, RunGroup run_group) {
  const uint64_t step = batch_size == 0 ? 1 : batch_size;
  for (uint64_t first = 0; first < count; first += step) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(step, count - first));
    if (!run_group(static_cast<uint32_t>(first), n)) return false;
  }
  return true;
}

// A network output can make any corner infinite or NaN; such a box is no face.
bool IsFiniteFaceBox(const FaceBox& box);

}  // namespace HVF
