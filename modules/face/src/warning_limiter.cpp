#include "warning_limiter.h"

namespace qoral {
namespace kovis {

std::optional<uint64_t> WarningLimiter::Pass(uint64_t timestamp) {
  const int64_t now = static_cast<int64_t>(timestamp);
  int64_t last = lastTime_.load();
  while (true) {
    if (last != kNever && now >= last && static_cast<uint64_t>(now - last) < intervalMs_) {
      suppressed_.fetch_add(1);
      return std::nullopt;
    }
    // Another thread may have let its warning through meanwhile; judge again
    // against its time.
    if (lastTime_.compare_exchange_weak(last, now)) break;
  }
  return suppressed_.exchange(0);
}

}  // namespace kovis
}  // namespace qoral
