// The per-thread last-error code that the host reads after a failed call.
#pragma once

#include <cstdint>

namespace hv_utility {

class LastError {
 public:
  // Codes the library stores; 0 means "no error".
  static constexpr uint32_t kNone = 0;
  static constexpr uint32_t kModelDescMissing = 19;    // description file missing or unparsable
  static constexpr uint32_t kNetworkFileMissing = 20;  // network or weight file missing

  // Stores `code` for the calling thread; it stays until read with GetAndClear, whatever
  // succeeds in between.
  static void Set(uint32_t code);
  static uint32_t GetAndClear();
  static uint32_t Peek();
};

}  // namespace hv_utility
