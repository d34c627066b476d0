// An event that one thread signals and others wait for, with manual or automatic reset.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace hv_utility {
namespace thread {

class HVEvent {
 public:
  HVEvent(bool manual_reset, bool initial_state);
  // Signals and wakes every waiter before going away.
  ~HVEvent();
  HVEvent(const HVEvent&) = delete;
  HVEvent& operator=(const HVEvent&) = delete;

  void Set();
  void Reset();
  // True once signalled, false when `timeout_ms` ran out (-1: no limit; 0 or any other negative
  // value only tests). A successful wait on an automatic-reset event clears it, so one Set
  // releases one such waiter.
  bool Wait(int32_t timeout_ms);

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  const bool manual_reset_;
  bool signalled_;
};

}  // namespace thread
}  // namespace hv_utility
