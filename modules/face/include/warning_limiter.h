// Lets a repeated warning through at most once per interval of the caller's
// timestamps and counts the repeats it holds back in between, so that a burst
// of identical failures costs one log line per interval. Safe to share between
// threads: the last time and the count are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace qoral {
namespace kovis {

class WarningLimiter {
 public:
  explicit WarningLimiter(uint64_t intervalMs) : intervalMs_(intervalMs) {}

  // At time `timestamp` (ms): nothing when the warning is to be held back,
  // otherwise the number of repeats held back since the last one let through.
  // A time earlier than the last one let through always passes, so a caller
  // whose clock restarts is not silenced.
  std::optional<uint64_t> Pass(uint64_t timestamp);

  uint64_t interval() const { return intervalMs_; }

 private:
  static constexpr int64_t kNever = -1;

  const uint64_t intervalMs_;
  std::atomic<int64_t> lastTime_{kNever};
  std::atomic<uint64_t> suppressed_{0};
};

}  // namespace kovis
}  // namespace qoral
