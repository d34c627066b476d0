// Figures of a running process, from /proc/<pid>/status.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

namespace marlo_test {

// A figure such as "VmSize" (kB) or "Threads"; -1 when there is none.
inline long StatusFigure(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      return std::stol(line.substr(key.size() + 1));
    }
  }
  return -1;
}

inline uint64_t KilobytesFigure(pid_t pid, const std::string& key) {
  const long kilobytes = StatusFigure(pid, key);
  return kilobytes < 0 ? 0 : static_cast<uint64_t>(kilobytes) * 1024;
}

// The memory the process holds now, and the most it has held so far.
inline uint64_t ResidentBytes(pid_t pid) { return KilobytesFigure(pid, "VmRSS"); }
inline uint64_t PeakBytes(pid_t pid) { return KilobytesFigure(pid, "VmHWM"); }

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
inline void ResetPeak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

}  // namespace marlo_test
