/*
 * Measures spans on the wall clock, so a change of the system time between two readings alters the
 * result and can even make it negative. The integer readings share one start-to-end span, while
 * the floating-point one picks its own base.
 */
#include "hv_utility/time/system_clock_stop_watch.h"

#include <chrono>

namespace hv_utility {
namespace {

int64_t SystemNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void SystemClockStopWatch::Start() {
  running_ = true;
  start_ns_ = SystemNowNs();
}

void SystemClockStopWatch::Stop() {
  running_ = false;
  stop_ns_ = SystemNowNs();
}

int64_t SystemClockStopWatch::TimeInNanoseconds() const {
  const int64_t end = running_ ? SystemNowNs() : stop_ns_;
  return end - start_ns_;
}

int64_t SystemClockStopWatch::TimeInMicroseconds() const { return TimeInNanoseconds() / 1000; }
int64_t SystemClockStopWatch::TimeInMilliseconds() const { return TimeInNanoseconds() / 1000000; }
int64_t SystemClockStopWatch::TimeInSeconds() const { return TimeInNanoseconds() / 1000000000; }

double SystemClockStopWatch::TimeInSecondsDouble() const {
  // Stopped at 10 s and read at 25 s, this gives 15 whatever the start was.
  const int64_t from = running_ ? start_ns_ : stop_ns_;
  return static_cast<double>(SystemNowNs() - from) / 1e9;
}

}  // namespace hv_utility
