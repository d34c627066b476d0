/*
 * A flag under a mutex, paired with a condition variable, carries the signal from Set to Wait, so
 * a Set made before the wait starts is not lost.
 */
#include "hv_utility/thread/hv_event.h"

#include <chrono>

namespace hv_utility {
namespace thread {

HVEvent::HVEvent(bool manual_reset, bool initial_state)
    : manual_reset_(manual_reset), signalled_(initial_state) {}

HVEvent::~HVEvent() { Set(); }

void HVEvent::Set() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = true;
  condition_.notify_all();
}

void HVEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

bool HVEvent::Wait(int32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeout_ms == -1) {
    condition_.wait(lock, [this] { return signalled_; });
  } else {
    // The deadline is fixed once, so spurious wakeups do not lengthen the wait; a timeout of 0 or
    // -5 makes it now.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
    if (!condition_.wait_until(lock, deadline, [this] { return signalled_; })) return false;
  }
  // Cleared under the lock that saw it set, so other woken waiters find it false.
  if (!manual_reset_) signalled_ = false;
  return true;
}

}  // namespace thread
}  // namespace hv_utility
