/*
 * Checks rate arithmetic on a hand-moved nanosecond clock, which each rate test sets before
 * building its calculator, and the fill and bounds of a flag array.
 */
#include <gtest/gtest.h>

#include "BoolArray.h"
#include "FpsCalculator.h"

namespace {

int64_t g_fps_test_now = 0;
int64_t FpsTestClock() { return g_fps_test_now; }
constexpr int64_t kFpsTestMs = 1000000;

TEST(FpsCalculatorTest, RatesOverIntervals) {
  g_fps_test_now = 0;
  FpsCalculator fps(500, &FpsTestClock);
  fps.Reset();
  fps.Counting(10);
  // One millisecond short of the interval, the ten counts stay pending; at 500 ms they give 10 /
  // 0.5 = 20.
  g_fps_test_now = 499 * kFpsTestMs;
  EXPECT_FALSE(fps.Update());
  g_fps_test_now = 500 * kFpsTestMs;
  ASSERT_TRUE(fps.Update());
  EXPECT_DOUBLE_EQ(fps.GetCurrentFps(), 20.0);
  fps.Counting(40);
  g_fps_test_now = 1500 * kFpsTestMs;
  ASSERT_TRUE(fps.Update());
  EXPECT_DOUBLE_EQ(fps.GetCurrentFps(), 40.0);
  // Total counts over total time, not the mean of 20 and 40.
  EXPECT_DOUBLE_EQ(fps.GetAverageFps(), 50.0 / 1.5);
  EXPECT_DOUBLE_EQ(fps.GetPeakFps(), 40.0);

  FpsCalculator copy(fps);
  EXPECT_DOUBLE_EQ(copy.GetAverageFps(), fps.GetAverageFps());
  fps.ResetPeak();
  EXPECT_EQ(fps.GetPeakFps(), 0.0);
  // The copy keeps its own peak.
  EXPECT_DOUBLE_EQ(copy.GetPeakFps(), 40.0);
  fps.ResetAverage();
  EXPECT_EQ(fps.GetAverageFps(), 0.0);
}

TEST(FpsCalculatorTest, NoElapsedTimeIsNoInterval) {
  g_fps_test_now = 7 * kFpsTestMs;
  FpsCalculator fps(0, &FpsTestClock);
  fps.Reset();
  fps.Counting(3);
  // Even a zero interval needs elapsed time; the three counts survive and later give 3 / 0.003 =
  // 1000.
  EXPECT_FALSE(fps.Update());
  EXPECT_EQ(fps.GetCurrentFps(), 0.0);
  g_fps_test_now += 3 * kFpsTestMs;
  EXPECT_TRUE(fps.Update());
  EXPECT_DOUBLE_EQ(fps.GetCurrentFps(), 1000.0);
}

TEST(BoolArrayTest, FilledAndBounded) {
  BoolArray empty(0, true);
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_FALSE(empty.value(0));
  BoolArray flags(3, true);
  flags.data()[1] = false;
  EXPECT_TRUE(flags.value(0));
  EXPECT_FALSE(flags.value(1));
  // One past the end reads false despite the true fill.
  EXPECT_FALSE(flags.value(3));
  EXPECT_EQ(flags.size(), 3u);
}

}  // namespace
