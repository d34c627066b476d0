// Per-face anti-spoofing history kept by the recognizer: the scored frames of
// one tracked face and the state they have led to.
#pragma once

#include <cstdint>
#include <deque>

#include "object_ids.h"

namespace qoral {
namespace kovis {

// One scored frame.
struct ZelFasResult {
  uint64_t timestamp = 0;  // milliseconds, the caller's frame time
  float score = 0.0f;
};

struct ZelFasStatus {
  std::deque<ZelFasResult> results;  // oldest first
  FASState state = FASState::kUndecided;
};

}  // namespace kovis
}  // namespace qoral
