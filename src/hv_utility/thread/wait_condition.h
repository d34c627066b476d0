// A condition variable with its own mutex and no predicate: the state waited for lives in the
// owner, which re-checks it after every return.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace hv_utility {

class WaitCondition {
 public:
  WaitCondition() = default;
  ~WaitCondition() = default;
  WaitCondition(const WaitCondition&) = delete;
  WaitCondition& operator=(const WaitCondition&) = delete;

  // Neither takes the mutex: a notification sent while nobody waits is lost, which is why every
  // waiter uses a finite timeout.
  void NotifyOne();
  void NotifyAll();

  // Waits once: until a wake-up (spurious ones included) or until `timeout_ms` milliseconds have
  // passed on the monotonic clock. -1 means no limit and leaves `*timed_out` unwritten;
  // otherwise `*timed_out` (when not null) tells whether the deadline was reached.
  void Wait(int32_t timeout_ms, bool* timed_out);

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
};

}  // namespace hv_utility
