// Wall-clock (system-clock) stopwatch; idle until Start.
#pragma once

#include <cstdint>

namespace hv_utility {

class SystemClockStopWatch {
 public:
  SystemClockStopWatch() = default;

  void Start();
  void Stop();
  bool IsRunning() const { return running_; }

  // The span from the start to now (while running) or to the stop, truncated toward zero. Before
  // the first Start all of them read 0.
  int64_t TimeInNanoseconds() const;
  int64_t TimeInMicroseconds() const;
  int64_t TimeInMilliseconds() const;
  int64_t TimeInSeconds() const;
  // Seconds from the start to now while running, and from the stop to now when stopped (so right
  // after construction it reads the seconds since the clock's epoch).
  double TimeInSecondsDouble() const;

 private:
  bool running_ = false;
  int64_t start_ns_ = 0;
  int64_t stop_ns_ = 0;
};

}  // namespace hv_utility
