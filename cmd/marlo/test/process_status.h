// What a running service holds, from /proc/<pid>/status.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "face_test/process_figures.h"

namespace marlo_test {

// The memory the process holds now, and the most it has held so far.
inline uint64_t ResidentBytes(pid_t pid) { return face_test::StatusBytes(pid, "VmRSS"); }
inline uint64_t PeakBytes(pid_t pid) { return face_test::StatusBytes(pid, "VmHWM"); }

// Waits until what the process holds has stayed within 2 MiB for `still`;
// false when `limit` passed first.
inline bool WaitUntilSteady(pid_t pid, std::chrono::milliseconds still,
                            std::chrono::seconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  uint64_t low = ResidentBytes(pid), high = low;
  auto since = Clock::now();
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const uint64_t now = ResidentBytes(pid);
    low = std::min(low, now);
    high = std::max(high, now);
    if (high - low > (2u << 20)) {
      low = high = now;
      since = Clock::now();
    } else if (Clock::now() - since >= still) {
      return true;
    }
  }
  return false;
}

// Starts the process's peak over from what it holds now.
inline void ResetPeak(pid_t pid) { face_test::ResetPeakResident(pid); }

}  // namespace marlo_test
