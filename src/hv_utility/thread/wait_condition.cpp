/*
 * Wraps one condition variable so that each Wait blocks once and then hands control back to the
 * caller.
 */
#include "hv_utility/thread/wait_condition.h"

#include <chrono>

namespace hv_utility {

void WaitCondition::NotifyOne() { condition_.notify_one(); }

void WaitCondition::NotifyAll() { condition_.notify_all(); }

void WaitCondition::Wait(int32_t timeout_ms, bool* timed_out) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeout_ms == -1) {
    condition_.wait(lock);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  condition_.wait_until(lock, deadline);
  // Taken from the clock, not from the wait's result, so a notification handled at or after the
  // deadline also reports a timeout.
  if (timed_out != nullptr) *timed_out = std::chrono::steady_clock::now() >= deadline;
}

}  // namespace hv_utility
