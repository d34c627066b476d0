// The deadline of every timed wait of the POSIX thread pool layer: the wall clock at millisecond
// resolution plus the wait, computed once so that wake-ups without the awaited state keep it.
#pragma once

#include <chrono>

inline std::chrono::system_clock::time_point PThreadDeadline(int ms) {
  const auto now =
      std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return now + std::chrono::milliseconds(ms);
}
