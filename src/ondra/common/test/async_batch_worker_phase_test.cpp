/*
 * Checks the optional third callback of the batch worker, which is told when a phase starts or
 * ends and can stop the worker by returning false. The callbacks given to the worker write phase
 * changes and processed batches as text into one mutex-guarded journal, and the test thread blocks
 * until an expected event shows up there. Finish comes before the final checks of the first two
 * tests, so that they look at a worker that is done.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ondra/common/async_batch_worker.h"

namespace {

using PhaseWorker = HVF::AsyncBatchWorker<int>;

// What the worker thread did, in order: "lock+", "lock-", "run+", "process 3", ...
class PhaseJournal {
 public:
  // Wakes all waiters, because the predicate of each one looks for its own text.
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }
  // Scans the whole history, so an event added before the call returns true at once. Events are
  // not consumed: waiting twice for the same text does not wait for a second occurrence.
  bool WaitFor(const std::string& event) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const std::string& e : events_) {
        if (e == event) return true;
      }
      return false;
    });
  }
  // Returns a copy, so that the caller can iterate without the lock.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

std::string PhaseEventName(PhaseWorker::Phase phase, bool starts) {
  const char* name = phase == PhaseWorker::Phase::kLock  ? "lock"
                     : phase == PhaseWorker::Phase::kRun ? "run"
                                                         : "sleep";
  return std::string(name) + (starts ? "+" : "-");
}

PhaseWorker::Settings PhaseSettings() {
  PhaseWorker::Settings settings;
  settings.batch_size = 4;
  settings.wake_level = 1;
  settings.sleep_rule = PhaseWorker::SleepRule::kWhileBelowWakeLevel;
  settings.sleep_ms = 100;
  return settings;
}

TEST(AsyncBatchWorkerPhaseTest, EachPhaseIsTimedAroundItsWork) {
  PhaseJournal journal;
  PhaseWorker worker([](const int& weight) { return static_cast<uint32_t>(weight); },
                     [&](std::vector<int>* batch) {
                       journal.Add("process " + std::to_string(batch->size()));
                       return true;
                     },
                     [&](PhaseWorker::Phase phase, bool starts) {
                       journal.Add(PhaseEventName(phase, starts));
                       return true;
                     });
  // Queued before the start, so that the first cycle finds both.
  worker.Enqueue(2);
  worker.Enqueue(3);
  ASSERT_TRUE(worker.Start(PhaseSettings()));
  // The number counts entries, not weight: 2 and 3 weigh 5 against a batch size of 4.
  ASSERT_TRUE(journal.WaitFor("process 2"));
  // "process 2" is written before the "run-" of its cycle, so the journal is read only after
  // Finish.
  worker.Finish();

  // The cycle that took both entries (their weights reach the batch size only together).
  const std::vector<std::string> events = journal.events();
  const std::vector<std::string> cycle = {"lock+", "lock-", "run+", "process 2", "run-"};
  // The five events must stand side by side; a sleep between "lock-" and "run+" would fail the
  // search, while other cycles before or after do no harm.
  auto at = std::search(events.begin(), events.end(), cycle.begin(), cycle.end());
  ASSERT_NE(at, events.end());
  EXPECT_EQ(events.front(), "lock+");
  // Every phase that started ended, except perhaps the wait that Finish cut short.
  for (const char* phase : {"lock", "run"}) {
    EXPECT_EQ(std::count(events.begin(), events.end(), std::string(phase) + "+"),
              std::count(events.begin(), events.end(), std::string(phase) + "-"))
        << phase;
  }
}

TEST(AsyncBatchWorkerPhaseTest, AFailingTimerEndsTheWorkerLikeAFailedBatch) {
  PhaseJournal journal;
  int processed = 0;
  PhaseWorker worker([](const int&) { return 1u; },
                     [&](std::vector<int>* batch) {
                       // Without a lock of its own, this counter is read only after Finish.
                       processed += static_cast<int>(batch->size());
                       return true;
                     },
                     [&](PhaseWorker::Phase phase, bool starts) {
                       // Refuses only the end of the run phase, when the batch has already been
                       // processed, hence the expected count of 1.
                       if (phase == PhaseWorker::Phase::kRun && !starts) {
                         journal.Add("refused");
                         return false;
                       }
                       return true;
                     });
  PhaseWorker::Settings settings = PhaseSettings();
  settings.batch_size = 1;
  ASSERT_TRUE(worker.Start(settings));
  worker.Enqueue(1);
  ASSERT_TRUE(journal.WaitFor("refused"));
  // The worker has left its loop: later entries stay queued until Finish drops them.
  worker.Enqueue(2);
  worker.Enqueue(3);
  // Longer than the 100 ms sleep setting, so a worker still in its loop would have come round and
  // taken an entry.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(worker.QueuedEntries(), 2u);
  worker.Finish();
  EXPECT_EQ(processed, 1);
  EXPECT_EQ(worker.QueuedEntries(), 0u);
}

TEST(AsyncBatchWorkerPhaseTest, WorksWithoutATimer) {
  PhaseJournal journal;
  PhaseWorker worker([](const int&) { return 1u; },
                     [&](std::vector<int>* batch) {
                       journal.Add("process " + std::to_string(batch->size()));
                       return true;
                     });
  // Nothing calls Finish here; the worker is declared after the journal and is therefore destroyed
  // first, while the journal its callback writes to still exists.
  ASSERT_TRUE(worker.Start(PhaseSettings()));
  worker.Enqueue(1);
  EXPECT_TRUE(journal.WaitFor("process 1"));
}

}  // namespace
