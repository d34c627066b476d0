/*
 * Checks when the batch worker wakes, how it cuts its queue into batches, and what stops it.
 * Entries are plain integers that double as their own weight, so the expected batches can be read
 * straight from the numbers queued. The worker hands each batch to a mutex-guarded log, on which
 * the test thread waits. Sleep times of 60 s rule out a cycle by timeout, while those of 1 ms make
 * a missing batch meaningful.
 */
#include "ondra/common/async_batch_worker.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Worker = HVF::AsyncBatchWorker<int>;

// Records the batches the worker hands over.
class BatchLog {
 public:
  // Logs the batch before judging it, so a failing batch can be awaited too. The empty check keeps
  // front() off an empty vector.
  bool Add(const std::vector<int>& batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    batches_.push_back(batch);
    changed_.notify_all();
    return batch.empty() || batch.front() >= 0;  // a negative entry fails its cycle
  }
  // Waits up to `ms` for at least `count` batches.
  bool WaitFor(size_t count, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return batches_.size() >= count; });
  }
  std::vector<std::vector<int>> batches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return batches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<int>> batches_;
};

struct WorkerUnderTest {
  // Entry n weighs n (at least 0).
  WorkerUnderTest()
      : worker([](const int& n) { return static_cast<uint32_t>(n < 0 ? 1 : n); },
               [this](std::vector<int>* batch) { return log.Add(*batch); }) {}
  // Declared before the worker, so it is built first and destroyed last; the batch callback writes
  // to it.
  BatchLog log;
  Worker worker;
};

Worker::Settings DetectorSettings(uint32_t batch, int32_t sleep_ms) {
  Worker::Settings s;
  s.batch_size = batch;
  // One above the batch size: at batch 2 a queued weight of 2 wakes nobody, a weight of 3 does.
  s.wake_level = batch + 1;
  s.sleep_rule = Worker::SleepRule::kWhenNothingTaken;
  s.sleep_ms = sleep_ms;
  return s;
}

TEST(AsyncBatchWorkerTest, AFullBatchWaitsForThePollOneMoreWakesTheWorker) {
  WorkerUnderTest t;
  // A poll far longer than the test: only a wake-up can start a cycle.
  ASSERT_TRUE(t.worker.Start(DetectorSettings(2, 60000)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker is asleep now
  t.worker.Enqueue(1);
  t.worker.Enqueue(1);
  EXPECT_FALSE(t.log.WaitFor(1, 300));
  t.worker.Enqueue(1);
  // The leftover {1} comes within 5 s only if the worker skips its 60 s sleep after a cycle that
  // took something.
  ASSERT_TRUE(t.log.WaitFor(2, 5000));
  EXPECT_EQ(t.log.batches(), (std::vector<std::vector<int>>{{1, 1}, {1}}));
  t.worker.Finish();
}

TEST(AsyncBatchWorkerTest, BatchesFollowQueueOrderAndWeights) {
  WorkerUnderTest t;
  // Frames of 0, 2 and 1 boxes at batch 1: {0, 2} then {1}, once a wake-up comes.
  Worker::Settings s;
  s.batch_size = 1;
  // The first three entries weigh 3 in all, far below 100, so they gather in the queue without
  // waking the worker.
  s.wake_level = 100;
  s.sleep_rule = Worker::SleepRule::kWhileBelowWakeLevel;
  s.sleep_ms = 60000;
  ASSERT_TRUE(t.worker.Start(s));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int n : {0, 2, 1}) t.worker.Enqueue(n);
  t.worker.SetWakeLevel(1);
  t.worker.Enqueue(1);
  ASSERT_TRUE(t.log.WaitFor(3, 5000));
  // The 0 adds no weight, so its batch goes on to take the 2; after that each 1 fills a batch of
  // size 1 alone.
  EXPECT_EQ(t.log.batches(), (std::vector<std::vector<int>>{{0, 2}, {1}, {1}}));
  t.worker.Finish();
}

TEST(AsyncBatchWorkerTest, AnIdleWorkerWithWakeLevelZeroSleepsYetEveryEntryWakesIt) {
  WorkerUnderTest t;
  Worker::Settings s;
  s.batch_size = 2;
  s.wake_level = 0;
  s.sleep_rule = Worker::SleepRule::kWhileBelowWakeLevel;
  s.sleep_ms = 60000;
  ASSERT_TRUE(t.worker.Start(s));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // idle: asleep, not spinning
  // Weight 0 reaches wake level 0, and the entry is handed over although the batch size of 2 is
  // not filled.
  t.worker.Enqueue(0);
  ASSERT_TRUE(t.log.WaitFor(1, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  t.worker.Enqueue(1);
  ASSERT_TRUE(t.log.WaitFor(2, 5000));
  EXPECT_EQ(t.log.batches(), (std::vector<std::vector<int>>{{0}, {1}}));
  t.worker.Finish();
}

TEST(AsyncBatchWorkerTest, BatchSizeZeroTakesNothingAndFinishDropsTheQueue) {
  WorkerUnderTest t;
  ASSERT_TRUE(t.worker.Start(DetectorSettings(0, 1)));
  for (int i = 0; i < 4; ++i) t.worker.Enqueue(1);
  EXPECT_FALSE(t.log.WaitFor(1, 100));
  EXPECT_EQ(t.worker.QueuedEntries(), 4u);
  t.worker.Finish();
  EXPECT_EQ(t.worker.QueuedEntries(), 0u);
  // A restart begins empty.
  ASSERT_TRUE(t.worker.Start(DetectorSettings(3, 1)));
  // An entry heavier than the batch size, 7 against 3, is still taken whole.
  t.worker.Enqueue(7);
  ASSERT_TRUE(t.log.WaitFor(1, 5000));
  EXPECT_EQ(t.log.batches(), std::vector<std::vector<int>>{{7}});
}

TEST(AsyncBatchWorkerTest, AFailedCycleEndsTheWorkerAndLaterEntriesWait) {
  WorkerUnderTest t;
  ASSERT_TRUE(t.worker.Start(DetectorSettings(1, 1)));
  // A negative entry weighs 1, enough to fill this batch, and makes Add return false.
  t.worker.Enqueue(-1);
  ASSERT_TRUE(t.log.WaitFor(1, 5000));
  t.worker.Enqueue(5);
  EXPECT_FALSE(t.log.WaitFor(2, 100));
  EXPECT_EQ(t.worker.QueuedEntries(), 1u);
  t.worker.Finish();
}

}  // namespace
