// Figures of a running process, from /proc/<pid>/status.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>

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

}  // namespace marlo_test
