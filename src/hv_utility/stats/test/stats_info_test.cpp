/*
 * Drives both statistics classes with a clock that moves only when told to, so durations and
 * averages can be compared as exact text. Reports are read from the captured log, since the
 * classes have no getters for their counters. The frame cases cover the timing of reports, refused
 * starts and ends, the need for Initialize and cancelled queue timers. The last case does the same
 * for the single-thread variant, where a repeated start is allowed.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "hv_utility/stats/frame_stats_info.h"
#include "hv_utility/stats/thread_stats_info.h"
#include "hv_utility/logging/test/log_capture.h"

namespace {

using hv_utility::FrameStatsInfo;
using hv_utility::ThreadStatsInfo;
using LogCapture = hv_utility::testing::RecordingSink;

// A clock the test moves by hand.
struct ManualClock {
  // Far above the period of 5000 ms, so the first start after Initialize is bound to report.
  int64_t now = 1'000'000;
  // The returned function reads this object through its pointer, so the clock must outlive the
  // statistics that use it and is declared before them.
  std::function<int64_t()> Reader() {
    return [this] { return now; };
  }
};

// The addresses serve as map keys and are not dereferenced, so no real frame is needed.
const HVF::Frame* FrameAt(uintptr_t address) {
  return reinterpret_cast<const HVF::Frame*>(address);
}

TEST(FrameStatsInfoTest, ReportsThroughputAndStagesOncePerPeriod) {
  LogCapture log;
  ManualClock clock;
  FrameStatsInfo stats(clock.Reader());
  ASSERT_TRUE(stats.Initialize("face_tracker"));

  // The first start after Initialize reports at once, counted from the epoch.
  ASSERT_TRUE(stats.QueueTimeStart(FrameAt(0x10)));
  // No stage is listed and the queue is empty because the report is written before the first timer
  // is added.
  EXPECT_EQ(log.Count("[face_tracker] duration 1000000 ms, fps = 0.00, face ps = 0.00, "
                      "queue_size = 0, max queue size = 0, \n",
                      hv_utility::LS_WARNING),
            1);
  EXPECT_TRUE(log.Contains("[OutputInfo]"));
  log.Clear();

  clock.now += 10;
  ASSERT_TRUE(stats.QueueTimeStart(FrameAt(0x20)));
  ASSERT_TRUE(stats.QueueTimeStart(FrameAt(0x30)));
  clock.now += 20;
  // Started at 1,000,000 and ended at 1,000,030.
  ASSERT_TRUE(stats.QueueTimeEnd(FrameAt(0x10), 2));  // 30 ms in the queue
  EXPECT_FALSE(log.Contains("duration"));             // still inside the period

  clock.now = 1'006'000;
  ASSERT_TRUE(stats.QueueTimeStart(FrameAt(0x40)));
  // One frame in 6000 ms gives 1000 / 6000 = 0.17 per second, and its two faces give 0.33. Frames
  // 0x20 and 0x30 are still queued; 0x40 is added only after the report.
  EXPECT_EQ(log.Count("[face_tracker] duration 6000 ms, fps = 0.17, face ps = 0.33, "
                      "queue_size = 2, max queue size = 3, queue: total time = 30, "
                      "avg time = 30.00, max_time = 30, \n"),
            1);

  // The counters start from zero again; the queue holds three frames since the
  // start that followed the report.
  log.Clear();
  // One millisecond past the period, the smallest step that brings a report.
  clock.now += 5001;
  ASSERT_TRUE(stats.LogTimeStart(FrameAt(0x40), "detect"));
  // Starting another stage also triggers the report, but "detect" is not in it yet. The peak is 3
  // again because the start of 0x40 set it after the reset.
  EXPECT_EQ(log.Count("[face_tracker] duration 5001 ms, fps = 0.00, face ps = 0.00, "
                      "queue_size = 3, max queue size = 3, queue: total time = 0, "
                      "avg time = 0.00, max_time = 0, \n"),
            1);
}

TEST(FrameStatsInfoTest, StartingTwiceOrEndingUnstartedFramesIsRefused) {
  LogCapture log;
  ManualClock clock;
  FrameStatsInfo stats(clock.Reader());
  ASSERT_TRUE(stats.Initialize("attr"));
  ASSERT_TRUE(stats.LogTimeStart(FrameAt(0x10), "detect"));
  // Several frames under one name and one frame under several names at once.
  ASSERT_TRUE(stats.LogTimeStart(FrameAt(0x20), "detect"));
  ASSERT_TRUE(stats.LogTimeStart(FrameAt(0x10), "extract"));

  EXPECT_FALSE(stats.LogTimeStart(FrameAt(0x10), "detect"));
  EXPECT_EQ(log.Count("frame is already in name_frame_ms_map_[detect]", hv_utility::LS_ERROR), 1);
  // Here the stage is known but the frame is not; in the next call the stage itself is unknown.
  EXPECT_FALSE(stats.LogTimeEnd(FrameAt(0x30), "detect"));
  EXPECT_FALSE(stats.LogTimeEnd(FrameAt(0x10), "landmark"));
  EXPECT_EQ(log.Count("frame is not in name_frame_ms_map_[detect]", hv_utility::LS_ERROR), 1);
  EXPECT_EQ(log.Count("frame is not in name_frame_ms_map_[landmark]"), 1);

  // "detect" takes 7 ms for the first frame and 7 + 5 = 12 for the second: total 19, average 9.50.
  // "extract" runs for the full 12.
  clock.now += 7;
  ASSERT_TRUE(stats.LogTimeEnd(FrameAt(0x10), "detect"));
  clock.now += 5;
  ASSERT_TRUE(stats.LogTimeEnd(FrameAt(0x20), "detect"));
  ASSERT_TRUE(stats.LogTimeEnd(FrameAt(0x10), "extract"));
  // The timer was used up by the first end.
  EXPECT_FALSE(stats.LogTimeEnd(FrameAt(0x10), "detect"));

  log.Clear();
  ASSERT_TRUE(stats.OutputInfo());
  // The stages are looked for one by one because an unordered map gives them in no fixed order.
  EXPECT_TRUE(log.Contains("detect: total time = 19, avg time = 9.50, max_time = 12, "));
  EXPECT_TRUE(log.Contains("extract: total time = 12, avg time = 12.00, max_time = 12, "));
}

TEST(FrameStatsInfoTest, EveryCallNeedsInitialize) {
  LogCapture log;
  FrameStatsInfo stats;
  EXPECT_FALSE(stats.LogTimeStart(FrameAt(0x10), "detect"));
  EXPECT_FALSE(stats.LogTimeEnd(FrameAt(0x10), "detect"));
  EXPECT_FALSE(stats.QueueTimeEnd(FrameAt(0x10), 1));
  EXPECT_FALSE(stats.QueueTimeStart(FrameAt(0x10)));
  // QueueTimeStart logs "non-inited" like the others and then adds its own message, so there are
  // four of the one and one of the other.
  EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 4);
  EXPECT_EQ(log.Count("failed in LogTimeStart(frame, kQueueName)"), 1);

  ASSERT_TRUE(stats.Initialize("x"));
  ASSERT_TRUE(stats.Finalize());
  EXPECT_FALSE(stats.LogTimeStart(FrameAt(0x10), "detect"));
}

TEST(FrameStatsInfoTest, ACancelledQueueTimerIsNotCountedAndFreesTheFrame) {
  LogCapture log;
  ManualClock clock;
  FrameStatsInfo stats(clock.Reader());
  EXPECT_FALSE(stats.QueueTimeCancel(FrameAt(0x10)));
  ASSERT_TRUE(stats.Initialize("x"));
  ASSERT_TRUE(stats.QueueTimeStart(FrameAt(0x10)));
  // Refused because the first timer still runs; the cancel that follows removes that one.
  EXPECT_FALSE(stats.QueueTimeStart(FrameAt(0x10)));
  EXPECT_TRUE(stats.QueueTimeCancel(FrameAt(0x10)));
  EXPECT_FALSE(stats.QueueTimeCancel(FrameAt(0x10)));
  EXPECT_FALSE(stats.QueueTimeEnd(FrameAt(0x10), 1));
  ASSERT_TRUE(stats.QueueTimeStart(FrameAt(0x10)));
  clock.now += 5;
  ASSERT_TRUE(stats.QueueTimeEnd(FrameAt(0x10), 1));
  log.Clear();
  ASSERT_TRUE(stats.OutputInfo());
  // Only the second run counts, 5 ms; the cancelled one would have pulled the average down.
  EXPECT_TRUE(log.Contains("queue: total time = 5, avg time = 5.00, max_time = 5, "));
}

TEST(ThreadStatsInfoTest, TimesOneMeasurementPerName) {
  LogCapture log;
  ManualClock clock;
  ThreadStatsInfo stats(clock.Reader());
  EXPECT_FALSE(stats.LogTimeStart("detect"));
  EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 1);

  ASSERT_TRUE(stats.Initialize("FE"));
  ASSERT_TRUE(stats.LogTimeStart("detect"));  // reports at once: the period starts at 0
  EXPECT_EQ(log.Count("[FE] duration 1000000 ms, \n", hv_utility::LS_WARNING), 1);

  EXPECT_FALSE(stats.LogTimeEnd("extract"));
  EXPECT_EQ(log.Count("no extract in log_name_ms_map_", hv_utility::LS_ERROR), 1);

  clock.now += 100;
  ASSERT_TRUE(stats.LogTimeStart("detect"));  // a restart replaces the unfinished start
  clock.now += 30;
  // Measured from the restart, so 30 ms and not 130.
  ASSERT_TRUE(stats.LogTimeEnd("detect"));
  EXPECT_FALSE(stats.LogTimeEnd("detect"));

  log.Clear();
  // The time is now 1,005,130, which is 5130 ms after the report at 1,000,000.
  clock.now += 5000;
  ASSERT_TRUE(stats.LogTimeStart("detect"));
  EXPECT_EQ(log.Count("[FE] duration 5130 ms, detect: total time = 30, avg time = 30.00, "
                      "max_time = 30, \n"),
            1);
}

}  // namespace
