// Monotonic (steady-clock) stopwatch.
#pragma once

#include <cstdint>

namespace hv_utility {

class StopWatch {
 public:
  // Starts running: start and stop are both now.
  StopWatch();

  void Restart();
  // Freezes the readings at now.
  void Stop();
  // Runs again; the time spent stopped does not count.
  void Resume();
  bool IsRunning() const { return running_; }

  // The span from the start to now (while running) or to the stop, truncated toward zero.
  int64_t TimeInNanoseconds() const;
  int64_t TimeInMicroseconds() const;
  int64_t TimeInMilliseconds() const;
  int64_t TimeInSeconds() const;
  double TimeInSecondsDouble() const;

 private:
  int64_t EndTime() const;

  bool running_ = false;
  int64_t start_ns_ = 0;
  int64_t stop_ns_ = 0;
};

// The process-wide stopwatch, started when the library is loaded.
StopWatch* GetGlobalStopWatch();

}  // namespace hv_utility
