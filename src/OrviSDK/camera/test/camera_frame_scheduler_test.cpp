// The camera recognizer's drop policy and face budget, on a clock the test moves by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "CameraFrameScheduler.h"

namespace {

int64_t g_schedulerNow = 0;
int64_t SchedulerTestClock() { return g_schedulerNow; }

constexpr int64_t kMs = 1000000;
constexpr uint64_t kCamA = 0x1000;
constexpr uint64_t kCamB = 0x2000;
constexpr uint64_t kCamC = 0x3000;

class CameraFrameSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_schedulerNow = 5000 * kMs; }

  // A camera whose ring holds `faces` in every entry.
  void FillRing(uint64_t camera, uint32_t faces) {
    for (uint32_t i = 0; i < CameraFrameScheduler::kFaceCountRing; ++i) {
      scheduler.RecordFaceCount(camera, faces);
    }
  }

  // Camera A short of pool frames: drop mode starts.
  void StartDropModeOnA() {
    scheduler.AddCamera(kCamA);
    scheduler.AddCamera(kCamB);
    scheduler.RecordFaceCount(kCamA, 3);
    ASSERT_TRUE(scheduler.DecideDrop(kCamA, true, false, 2, 2));
  }

  CameraFrameScheduler scheduler{&SchedulerTestClock};
};

TEST_F(CameraFrameSchedulerTest, ShortPoolStartsDropModeAndTheOtherCameraYields) {
  StartDropModeOnA();
  EXPECT_TRUE(scheduler.IsDropModeActive());
  EXPECT_EQ(scheduler.GetDropModeCountdown(), 20);
  EXPECT_EQ(scheduler.GetDropCount(kCamA), 1u);
  EXPECT_EQ(scheduler.GetDropCount(kCamB), 0u);
  EXPECT_EQ(scheduler.GetLastDropModeKeepTime(), g_schedulerNow);

  // B is eligible (no faces recorded) but A has lost more frames.
  g_schedulerNow += 50 * kMs;
  EXPECT_TRUE(scheduler.DecideDrop(kCamB, true, false, 2, 2));
  EXPECT_EQ(scheduler.GetDropCount(kCamB), 1u);
  EXPECT_EQ(scheduler.GetDropModeCountdown(), 19);
  EXPECT_TRUE(scheduler.IsDropModeActive());
}

TEST_F(CameraFrameSchedulerTest, DropModeKeepsFramesAtLeastNineMsApart) {
  StartDropModeOnA();
  struct Step {
    int64_t advanceNs;
    bool dropped;
  };
  // A is the most dropped camera; its pool is now large enough.
  const std::vector<Step> steps = {
      {8999999, true},     // 1 ns short of the spacing since the shortage
      {1, false},          // exactly 9 ms: kept
      {5 * kMs, true},     // 5 ms after that keep
      {4 * kMs, false},    // 9 ms after the keep
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    g_schedulerNow += steps[i].advanceNs;
    EXPECT_EQ(scheduler.DecideDrop(kCamA, true, false, 10, 2), steps[i].dropped) << "step " << i;
  }
  EXPECT_TRUE(scheduler.IsDropModeActive());
}

TEST_F(CameraFrameSchedulerTest, LongGapIsKeptDespiteShortPoolAndDropMode) {
  StartDropModeOnA();
  scheduler.RecordFaceCount(kCamB, 5);
  g_schedulerNow += 1 * kMs;
  // B has fewer drops and the pool is short of its 5 faces, but its last frame is 800 ms old.
  EXPECT_FALSE(scheduler.DecideDrop(kCamB, true, true, 2, 2));
  EXPECT_EQ(scheduler.GetDropCount(kCamB), 0u);
  EXPECT_TRUE(scheduler.IsDropModeActive());
}

TEST_F(CameraFrameSchedulerTest, PacingNotDueDropsWithoutCounting) {
  StartDropModeOnA();
  EXPECT_TRUE(scheduler.DecideDrop(kCamB, false, false, 100, 2));
  EXPECT_EQ(scheduler.GetDropCount(kCamB), 0u);
  EXPECT_EQ(scheduler.GetDropModeCountdown(), 20);
}

TEST_F(CameraFrameSchedulerTest, DropModeEndsAfterTwentyEligibleDecisions) {
  StartDropModeOnA();
  for (int i = 0; i < 19; ++i) {
    g_schedulerNow += 1 * kMs;
    scheduler.DecideDrop(i % 2 == 0 ? kCamB : kCamA, true, false, 10, 2);
    ASSERT_TRUE(scheduler.IsDropModeActive()) << "decision " << i;
  }
  EXPECT_EQ(scheduler.GetDropModeCountdown(), 1);
  g_schedulerNow += 1 * kMs;
  EXPECT_FALSE(scheduler.DecideDrop(kCamB, true, false, 10, 2));
  EXPECT_FALSE(scheduler.IsDropModeActive());
  EXPECT_EQ(scheduler.GetDropCount(kCamA), 0u);
  EXPECT_EQ(scheduler.GetDropCount(kCamB), 0u);
  // Out of drop mode every eligible frame is kept, however close together.
  EXPECT_FALSE(scheduler.DecideDrop(kCamA, true, false, 10, 2));
}

TEST_F(CameraFrameSchedulerTest, CapacityNeedsTwentySaturatedSeconds) {
  scheduler.AddCamera(kCamA);
  scheduler.RecordFaceCount(kCamA, 3);
  ASSERT_TRUE(scheduler.DecideDrop(kCamA, true, false, 0, 1));  // drop mode on
  scheduler.CalculateMaxProcessingFaces();  // the first period starts here, with no faces
  for (int second = 0; second < 20; ++second) {
    scheduler.AddFacesThisPeriod(100);
    // Less than a second: no sample, and the period's faces stay.
    g_schedulerNow += 999 * kMs;
    scheduler.CalculateMaxProcessingFaces();
    EXPECT_EQ(scheduler.GetFacesThisPeriod(), 100u);
    g_schedulerNow += 1 * kMs;
    scheduler.CalculateMaxProcessingFaces();
    EXPECT_EQ(scheduler.GetFacesThisPeriod(), 0u);
    if (second < 19) {
      EXPECT_EQ(scheduler.GetMaxProcessingFaces(), 0u) << "second " << second;
    }
  }
  EXPECT_EQ(scheduler.GetMaxProcessingFaces(), 150u);
}

TEST_F(CameraFrameSchedulerTest, UnsaturatedSecondsTakeNoSample) {
  scheduler.AddCamera(kCamA);
  for (int second = 0; second < 25; ++second) {
    g_schedulerNow += 1000 * kMs;
    scheduler.AddFacesThisPeriod(100);
    scheduler.CalculateMaxProcessingFaces();
    EXPECT_EQ(scheduler.GetFacesThisPeriod(), 0u);
  }
  EXPECT_EQ(scheduler.GetMaxProcessingFaces(), 0u);
}

// Capacity 150 over three cameras whose rings hold only 1, 10 and 10 faces.
TEST_F(CameraFrameSchedulerTest, BudgetSharesSurplusAndSetsIntervals) {
  scheduler.AddCamera(kCamA);
  scheduler.AddCamera(kCamB);
  scheduler.AddCamera(kCamC);
  scheduler.RecordFaceCount(kCamA, 3);
  ASSERT_TRUE(scheduler.DecideDrop(kCamA, true, false, 0, 3));
  FillRing(kCamA, 1);
  FillRing(kCamB, 10);
  FillRing(kCamC, 10);
  EXPECT_EQ(scheduler.FrameIntervalMs(kCamA), -1);  // capacity unknown
  for (int second = 0; second < 20; ++second) {
    g_schedulerNow += 1000 * kMs;
    scheduler.AddFacesThisPeriod(100);
    scheduler.CalculateMaxProcessingFaces();
  }
  ASSERT_EQ(scheduler.GetMaxProcessingFaces(), 150u);
  scheduler.SetAvialableFacesPerCam(3);

  struct Expect {
    uint64_t camera;
    uint64_t faces;
    int64_t intervalMs;
  };
  const Expect table[] = {{kCamA, 30, 33}, {kCamB, 60, 166}, {kCamC, 60, 166}};
  for (const Expect& e : table) {
    EXPECT_EQ(scheduler.GetAvailableFaces(e.camera), e.faces) << e.camera;
    EXPECT_EQ(scheduler.FrameIntervalMs(e.camera), e.intervalMs) << e.camera;
  }
}

TEST_F(CameraFrameSchedulerTest, RetiredCameraNoLongerCounts) {
  scheduler.AddCamera(kCamA);
  scheduler.RemoveCamera(kCamA);
  // Late tracker results of a retired camera are ignored.
  scheduler.RecordFaceCount(kCamA, 4);
  EXPECT_FALSE(scheduler.DecideDrop(kCamA, true, false, 0, 1));
}

TEST(CameraFrameSchedulerPool, FramesForRateAndDelay) {
  struct Case {
    uint32_t fps;
    int32_t delay;
    uint32_t max;
    uint32_t frames;
  };
  const Case cases[] = {
      {55, 200, 8, 8},                   // 11, capped
      {55, 200, 32, 11},
      {60, 100, 32, 6},
      {9, 100, 32, 0},                   // truncated
      {30, 0, 32, 0},
      {30, -5, 32, 0},
      {400000, 2000000000, 64, 64},      // 8e14: wraps in 32 bits, capped in 64
      {5000000, 1000, 100000000, 5000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CameraFrameScheduler::PoolFramesFor(c.fps, c.delay, c.max), c.frames)
        << c.fps << " x " << c.delay << " cap " << c.max;
  }
}

}  // namespace
