/*
 * Measures elapsed time as the gap between a start and an end, where the end is the current
 * steady-clock time while running and the stored stop time otherwise. The coarser units are all
 * derived from the nanosecond reading.
 */
#include "hv_utility/time/stop_watch.h"

#include <chrono>

namespace hv_utility {
namespace {

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

StopWatch& GlobalStopWatch() {
  static StopWatch watch;
  return watch;
}

// Constructs the global stopwatch at load time rather than at its first use.
const bool g_global_stop_watch_started = [] {
  GlobalStopWatch().Restart();
  return true;
}();

}  // namespace

StopWatch::StopWatch() { Restart(); }

void StopWatch::Restart() {
  running_ = true;
  start_ns_ = SteadyNowNs();
  stop_ns_ = start_ns_;
}

void StopWatch::Stop() {
  running_ = false;
  stop_ns_ = SteadyNowNs();
}

void StopWatch::Resume() {
  // On a running watch stop_ns_ is stale, and the shift below would wrongly cut time already
  // measured.
  if (running_) return;
  // Moves the start forward by the pause: started at 100, stopped at 150 and resumed at 400, it
  // becomes 350 and the reading continues from 50.
  start_ns_ += SteadyNowNs() - stop_ns_;
  running_ = true;
}

int64_t StopWatch::EndTime() const { return running_ ? SteadyNowNs() : stop_ns_; }

int64_t StopWatch::TimeInNanoseconds() const { return EndTime() - start_ns_; }
int64_t StopWatch::TimeInMicroseconds() const { return TimeInNanoseconds() / 1000; }
int64_t StopWatch::TimeInMilliseconds() const { return TimeInNanoseconds() / 1000000; }
int64_t StopWatch::TimeInSeconds() const { return TimeInNanoseconds() / 1000000000; }
double StopWatch::TimeInSecondsDouble() const {
  return static_cast<double>(TimeInNanoseconds()) / 1e9;
}

StopWatch* GetGlobalStopWatch() {
  (void)g_global_stop_watch_started;
  return &GlobalStopWatch();
}

}  // namespace hv_utility
