/*
 * Checks both stopwatches against the real clock, so the expectations are bounds or relations
 * between readings rather than exact durations. Exact equality is used only on stopped or never
 * started watches, whose integer readings no longer depend on the clock.
 */
#include "hv_utility/time/stop_watch.h"

#include <gtest/gtest.h>

#include <thread>

#include "hv_utility/time/system_clock_stop_watch.h"

namespace hv_utility {
namespace {

// Spins until the watch reads at least 2 ms; a watch stopped below that would keep it looping
// forever.
void LetTheClockMove(const StopWatch& watch) {
  while (watch.TimeInNanoseconds() < 2000000) std::this_thread::yield();
}

TEST(StopWatchTest, ReadingsFreezeAtStopAndShareOneSpan) {
  StopWatch watch;
  EXPECT_TRUE(watch.IsRunning());
  LetTheClockMove(watch);
  watch.Stop();
  const int64_t ns = watch.TimeInNanoseconds();
  EXPECT_GE(ns, 2000000);
  EXPECT_EQ(watch.TimeInNanoseconds(), ns);
  EXPECT_EQ(watch.TimeInMicroseconds(), ns / 1000);
  EXPECT_EQ(watch.TimeInMilliseconds(), ns / 1000000);
  EXPECT_EQ(watch.TimeInSeconds(), ns / 1000000000);
}

TEST(StopWatchTest, ResumeLeavesTheStoppedSpanOut) {
  StopWatch watch;
  watch.Stop();
  const int64_t at_stop = watch.TimeInNanoseconds();
  StopWatch pause;
  LetTheClockMove(pause);
  watch.Resume();
  watch.Stop();
  // The gain since the first stop covers just the moment between Resume and the second Stop, which
  // lies inside the span of the still running pause watch.
  EXPECT_LT(watch.TimeInNanoseconds() - at_stop, pause.TimeInNanoseconds());
}

TEST(StopWatchTest, GlobalStopWatchRunsFromLoad) {
  StopWatch* global = GetGlobalStopWatch();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global, GetGlobalStopWatch());
  EXPECT_TRUE(global->IsRunning());
  EXPECT_GE(global->TimeInNanoseconds(), 0);
}

TEST(SystemClockStopWatchTest, NewWatchReadsZeroAndDoubleReadsSinceTheEpoch) {
  SystemClockStopWatch watch;
  EXPECT_FALSE(watch.IsRunning());
  // Start and stop are both 0 here, so their difference is 0, while the double reading subtracts
  // that zero stop from the current time.
  EXPECT_EQ(watch.TimeInNanoseconds(), 0);
  EXPECT_EQ(watch.TimeInMicroseconds(), 0);
  EXPECT_EQ(watch.TimeInMilliseconds(), 0);
  EXPECT_EQ(watch.TimeInSeconds(), 0);
  EXPECT_GT(watch.TimeInSecondsDouble(), 1.0e9);  // after 2001
}

TEST(SystemClockStopWatchTest, ReadingsFreezeAtStop) {
  SystemClockStopWatch watch;
  watch.Start();
  EXPECT_TRUE(watch.IsRunning());
  // The bound tells a reading based on Start from one based on the epoch, which would exceed a
  // billion seconds.
  EXPECT_LT(watch.TimeInSecondsDouble(), 60.0);
  watch.Stop();
  const int64_t ns = watch.TimeInNanoseconds();
  EXPECT_EQ(watch.TimeInNanoseconds(), ns);
  EXPECT_EQ(watch.TimeInMilliseconds(), ns / 1000000);
}

}  // namespace
}  // namespace hv_utility
