/*
 * Tests the task, the task queue and the group of worker threads that serves one queue. Tasks wrap
 * lambdas, contexts report their preparation and destruction to a record, and the tests push tasks
 * and then compare what the workers did with what the record counted. Tests on real threads
 * synchronise through events, atomics or a barrier instead of relying on fixed sleeps. The later
 * ones cover a stop during a running task, a create that fails half way, and several orders of
 * letting go of queue and group.
 */
#include "hv_utility/thread/base_thread/base_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace hv_utility {
namespace thread {
namespace BaseThread {
namespace {

// Upper limit for waits that should succeed much sooner, so a lost wake-up becomes a failed check
// after a minute instead of a hang.
constexpr int kBaseThreadTestPatienceMs = 60000;

// Counts, per index, where each context was prepared and when it went away.
struct BaseThreadTestRecord {
  // Guards create_threads only; the two counters are atomic and are read without it.
  std::mutex mutex;
  // Being a set, its size is the number of distinct threads that prepared a context.
  std::set<std::thread::id> create_threads;
  std::atomic<int> created{0};
  std::atomic<int> destroyed{0};
};

// Holds a bare pointer to the record and writes to it even while being destroyed, so the record
// must outlive the context.
class BaseThreadTestContext : public BaseThreadContext {
 public:
  BaseThreadTestContext(int index, BaseThreadTestRecord* record)
      : BaseThreadContext("BaseThreadTest"), index_(index), record_(record) {}
  ~BaseThreadTestContext() override { ++record_->destroyed; }
  bool create() override {
    // Several workers may prepare their contexts at the same time, and std::set does not allow
    // concurrent inserts.
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->create_threads.insert(std::this_thread::get_id());
    ++record_->created;
    return true;
  }
  int index() const { return index_; }

 private:
  int index_;
  BaseThreadTestRecord* record_;
};

using TestTask = BaseTask<BaseThreadTestContext, bool, false>;
using TestQueue = BaseTaskQueue<BaseThreadTestContext, bool, false>;
using TestBackEnd = BaseTaskQueueBackEnd<BaseThreadTestContext, bool, false>;
using TestGroup = MultiThreadQueueMgr<BaseThreadTestContext, bool, false>;

// Turns a lambda into a task. The body also receives the task itself, so it can watch for its own
// abort while it runs.
class BaseThreadTestFunctionTask : public TestTask {
 public:
  using Body = std::function<bool(TestTask&, BaseThreadTestContext*)>;
  // Without with_complete the task has no completion event, and wait on it raises an error.
  explicit BaseThreadTestFunctionTask(Body body, const std::string& name = "ns::FunctionTask",
                                      bool with_complete = false)
      : TestTask(name, with_complete), body_(std::move(body)) {}
  bool operator()(BaseThreadTestContext* ctx) override { return body_(*this, ctx); }

 private:
  Body body_;
};

std::shared_ptr<TestTask> MakeBaseThreadTestTask(BaseThreadTestFunctionTask::Body body) {
  return std::make_shared<BaseThreadTestFunctionTask>(std::move(body));
}

// A meeting point for `parties` threads; false when the others did not come in time.
class BaseThreadTestBarrier {
 public:
  explicit BaseThreadTestBarrier(int parties) : remaining_(parties) {}
  // Each arrival lowers the count under the mutex: with three parties it goes 2, 1, 0, and the
  // third wakes the others. The count is not raised again, so a barrier serves one meeting.
  bool ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--remaining_ == 0) condition_.notify_all();
    // The predicate is checked before sleeping and after each wake-up, so the last arrival passes
    // without waiting and a spurious wake-up does not count as a meeting.
    return condition_.wait_for(lock, std::chrono::milliseconds(kBaseThreadTestPatienceMs),
                               [this] { return remaining_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  int remaining_;
};

// The index follows the position in the list, from 0 to count - 1, which lets a task tell which
// worker's context it was given.
std::vector<std::shared_ptr<BaseThreadTestContext>> MakeBaseThreadTestContexts(
    int count, BaseThreadTestRecord* record) {
  std::vector<std::shared_ptr<BaseThreadTestContext>> contexts;
  for (int i = 0; i < count; ++i) {
    contexts.push_back(std::make_shared<BaseThreadTestContext>(i, record));
  }
  return contexts;
}

// Covers a qualified name, one that ends in colons and so leaves nothing, one without colons,
// which stays whole, and an empty one.
TEST(BaseTaskTest, KeepsTheNameAfterTheLastColon) {
  const std::pair<const char*, const char*> cases[] = {
      {"hv::detail::AsyncDetectionFinishEventTask", "AsyncDetectionFinishEventTask"},
      {"hv::detail::", ""},
      {"PlainTask", "PlainTask"},
      {"", ""},
  };
  for (const auto& c : cases) {
    BaseThreadTestFunctionTask task([](TestTask&, BaseThreadTestContext*) { return true; },
                                    c.first);
    EXPECT_EQ(task.name(), c.second) << c.first;
  }
}

TEST(BaseTaskTest, EventsResultAndWaitingWithoutACompletionEvent) {
  BaseThreadTestFunctionTask plain([](TestTask&, BaseThreadTestContext*) { return true; });
  EXPECT_FALSE(plain.getResult());
  EXPECT_EQ(plain.getCompleteEvent(), nullptr);
  try {
    // With no event to wait on, even a zero timeout raises EPERM rather than returning false.
    plain.wait(0);
    ADD_FAILURE() << "wait without a completion event must raise";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EPERM);
  }
  plain.complete();  // nothing to signal, nothing happens
  EXPECT_FALSE(plain.isAbort());
  plain.abort();
  EXPECT_TRUE(plain.isAbort());
  // Asked twice on purpose: looking at the abort state must not consume it.
  EXPECT_TRUE(plain.isAbort());
  // The abort shows on the event as well, so a body can block on it instead of polling isAbort.
  EXPECT_TRUE(plain.getAbortEvent()->Wait(0));
  plain.setResult(true);
  EXPECT_TRUE(plain.getResult());

  BaseThreadTestFunctionTask waited([](TestTask&, BaseThreadTestContext*) { return true; },
                                    "Waited", true);
  ASSERT_NE(waited.getCompleteEvent(), nullptr);
  EXPECT_FALSE(waited.wait(0));
  waited.complete();
  // The event is already signalled, so this returns at once whatever the timeout.
  EXPECT_TRUE(waited.wait(0xFFFFFFFFu));
  // The completion event resets itself after one wait.
  EXPECT_FALSE(waited.wait(0));
}

// The queue's event is signalled while tasks are pending and reset by the pop that takes the last
// one. The test follows it through single and bulk pushes, clear and finalize.
TEST(BaseTaskQueueTest, ReadyEventFollowsThePendingTasks) {
  auto queue = std::make_shared<TestQueue>();
  auto noop = [](TestTask&, BaseThreadTestContext*) { return true; };
  EXPECT_FALSE(queue->wait(0));
  EXPECT_EQ(queue->pop(), nullptr);
  EXPECT_FALSE(queue->wait(0));

  auto first = MakeBaseThreadTestTask(noop);
  auto second = MakeBaseThreadTestTask(noop);
  queue->push(first);
  EXPECT_TRUE(queue->wait(0));
  EXPECT_TRUE(queue->wait(0)) << "a manual-reset event is not consumed by a wait";
  queue->push(second);
  // A null task is ignored: the size stays at 2.
  queue->push(nullptr);
  EXPECT_EQ(queue->size(), 2u);
  EXPECT_EQ(queue->pop(), first);
  // One of the two tasks is still queued, so the event must stay signalled until the second pop.
  EXPECT_TRUE(queue->wait(0));
  EXPECT_EQ(queue->pop(), second);
  EXPECT_FALSE(queue->wait(0));

  queue->pushs({MakeBaseThreadTestTask(noop), MakeBaseThreadTestTask(noop)});
  EXPECT_TRUE(queue->wait(0));
  EXPECT_EQ(queue->size(), 2u);
  queue->clear();
  EXPECT_EQ(queue->size(), 0u);
  EXPECT_FALSE(queue->wait(0));
  // An empty batch adds nothing and must not signal, or a worker would wake to an empty queue.
  queue->pushs({});
  EXPECT_FALSE(queue->wait(0));

  queue->push(MakeBaseThreadTestTask(noop));
  // Unlike clear, finalize drops the pending task but leaves the event signalled, so threads
  // waiting on the queue wake and can end.
  queue->finalize();
  EXPECT_EQ(queue->size(), 0u);
  EXPECT_TRUE(queue->wait(0));
  EXPECT_EQ(queue->pop(), nullptr);
  EXPECT_TRUE(queue->wait(0)) << "a pop on an empty queue leaves the event alone";
}

// A hold overrides the link between event and queue size: the event stays signalled although the
// queue is empty. Releasing the hold restores the link, so the event is reset only if no task is
// pending.
TEST(BaseTaskQueueTest, AHoldKeepsWaitersAwakeUntilReleased) {
  auto queue = std::make_shared<TestQueue>();
  auto noop = [](TestTask&, BaseThreadTestContext*) { return true; };
  queue->holdReady();
  EXPECT_TRUE(queue->wait(0));
  queue->push(MakeBaseThreadTestTask(noop));
  // This pop empties the queue and would reset the event if there were no hold.
  queue->pop();
  EXPECT_TRUE(queue->wait(0));
  queue->releaseReady();
  EXPECT_FALSE(queue->wait(0));

  queue->push(MakeBaseThreadTestTask(noop));
  queue->holdReady();
  // Here the release finds one task queued and must leave the event signalled, or that task would
  // wait unnoticed.
  queue->releaseReady();
  EXPECT_TRUE(queue->wait(0)) << "a task is still pending";
  EXPECT_EQ(queue->size(), 1u);
}

TEST(MultiThreadQueueMgrTest, ThreeContextsGiveThreeWorkersWithContextsZeroToTwo) {
  BaseThreadTestRecord record;
  auto queue = std::make_shared<TestQueue>();
  TestGroup group;
  ASSERT_TRUE(group.create(MakeBaseThreadTestContexts(3, &record), queue));

  // Three tasks that only finish together prove three workers; each names its context.
  BaseThreadTestBarrier barrier(3);
  // Guards indices, which the three workers fill at the same time.
  std::mutex mutex;
  std::set<int> indices;
  std::atomic<int> met{0};
  for (int i = 0; i < 3; ++i) {
    queue->push(MakeBaseThreadTestTask([&](TestTask&, BaseThreadTestContext* ctx) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        indices.insert(ctx->index());
      }
      // Counted only after the meeting, so a value of 3 means three tasks were running at once. A
      // single worker would block in the first task and never reach the second in time.
      if (barrier.ArriveAndWait()) ++met;
      return true;
    }));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (met.load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(met.load(), 3);
  // Each insert comes before its task's increment of met, so once met is 3 the set is complete and
  // can be read without the mutex.
  EXPECT_EQ(indices, (std::set<int>{0, 1, 2}));
  EXPECT_EQ(record.created.load(), 3);
  {
    std::lock_guard<std::mutex> lock(record.mutex);
    EXPECT_EQ(record.create_threads.size(), 3u);
    // Contexts are prepared on the workers themselves, not on the thread that calls group.create.
    EXPECT_EQ(record.create_threads.count(std::this_thread::get_id()), 0u);
  }
  group.stop();
}

// An empty list of contexts is a valid group without workers. A missing queue is refused before a
// context is prepared, hence the count of 0.
TEST(MultiThreadQueueMgrTest, NoContextsSucceedAndNoQueueFails) {
  BaseThreadTestRecord record;
  TestGroup group;
  EXPECT_TRUE(group.create({}, std::make_shared<TestQueue>()));
  EXPECT_FALSE(group.create(MakeBaseThreadTestContexts(2, &record), nullptr));
  EXPECT_EQ(record.created.load(), 0);
}

TEST(MultiThreadQueueMgrTest, OneWorkerRunsTasksStrictlyInOrder) {
  BaseThreadTestRecord record;
  auto queue = std::make_shared<TestQueue>();
  TestGroup group;
  ASSERT_TRUE(group.create(MakeBaseThreadTestContexts(1, &record), queue));
  std::vector<int> order;  // only the one worker writes it
  HVEvent done(true, false);
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) {
    queue->push(MakeBaseThreadTestTask([&, i](TestTask&, BaseThreadTestContext*) {
      order.push_back(i);
      // The last task, number 199, signals after its own append, so the test reads the vector when
      // no more writes will come.
      if (i == kTasks - 1) done.Set();
      return true;
    }));
  }
  ASSERT_TRUE(done.Wait(kBaseThreadTestPatienceMs));
  ASSERT_EQ(order.size(), static_cast<size_t>(kTasks));
  // The values are distinct and there are 200 of them, so a sorted vector means the tasks ran
  // exactly in push order.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  group.stop();
}

// The body returns true only when it is given a context, so the stored result also shows that the
// worker passed its own.
TEST(MultiThreadQueueMgrTest, TaskResultsAreStoredAndCompletionSignalled) {
  BaseThreadTestRecord record;
  auto queue = std::make_shared<TestQueue>();
  TestGroup group;
  ASSERT_TRUE(group.create(MakeBaseThreadTestContexts(2, &record), queue));
  auto task = std::make_shared<BaseThreadTestFunctionTask>(
      [](TestTask&, BaseThreadTestContext* ctx) { return ctx != nullptr; }, "Waited", true);
  queue->push(task);
  ASSERT_TRUE(task->wait(kBaseThreadTestPatienceMs));
  // Read straight after the wait: the worker has to store the result before it signals completion.
  EXPECT_TRUE(task->getResult());
  group.stop();
}

// One worker is kept busy by a task that ends only on abort, so the three tasks behind it are
// still queued when the group stops. Repeated ten times, because the outcome depends on how the
// threads interleave.
TEST(MultiThreadQueueMgrTest, StopLetsTheRunningTaskFinishAndDropsTheRest) {
  for (int round = 0; round < 10; ++round) {
    BaseThreadTestRecord record;
    auto queue = std::make_shared<TestQueue>();
    auto group = std::make_unique<TestGroup>();
    ASSERT_TRUE(group->create(MakeBaseThreadTestContexts(1, &record), queue));
    HVEvent running(true, false);
    std::atomic<bool> saw_abort{false};
    std::atomic<bool> finished{false};
    std::atomic<int> later_runs{0};
    queue->push(MakeBaseThreadTestTask([&](TestTask& self, BaseThreadTestContext*) {
      running.Set();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      // The deadline ends the loop if no abort comes; saw_abort then stays false and the test
      // fails instead of hanging.
      while (!self.isAbort() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      saw_abort = self.isAbort();
      finished = true;
      return true;
    }));
    for (int i = 0; i < 3; ++i) {
      queue->push(MakeBaseThreadTestTask([&](TestTask&, BaseThreadTestContext*) {
        ++later_runs;
        return true;
      }));
    }
    // Stopping before the first task has begun could drop it with the rest, and finished would
    // stay false.
    ASSERT_TRUE(running.Wait(kBaseThreadTestPatienceMs));
    group->stop();
    queue.reset();
    // The tasks refer to locals of this round, so the worker must be joined before the checks and
    // before the round ends.
    group.reset();  // joins
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(saw_abort.load());
    EXPECT_EQ(later_runs.load(), 0);
    EXPECT_EQ(record.destroyed.load(), 1);
  }
}

// Fails the start of the worker with the given position, by report or by the platform's error.
class BaseThreadTestFailingGroup : public TestGroup {
 public:
  enum class Failure { kNone, kReport, kThrow };
  // Positions count from 1 and start over here: after FailStart(3, ...) the next two starts go
  // through and the third fails.
  void FailStart(int position, Failure failure) {
    fail_at_ = position;
    failure_ = failure;
    starts_ = 0;
  }

 protected:
  bool startWorker(Worker& worker) override {
    // With the initial fail_at_ of 0 this never matches, because the count is at least 1 after the
    // increment.
    if (++starts_ == fail_at_) {
      if (failure_ == Failure::kThrow) {
        throw std::system_error(EAGAIN, std::generic_category(), "no more threads");
      }
      if (failure_ == Failure::kReport) return false;
    }
    return TestGroup::startWorker(worker);
  }

 private:
  int fail_at_ = 0;
  int starts_ = 0;
  Failure failure_ = Failure::kNone;
};

// Tries both kinds of failure, each with a queue of its own and with the queue the running group
// already serves. In each case the group from the first create must go on working.
TEST(MultiThreadQueueMgrTest, AFailedCreateJoinsItsWorkersAndKeepsThePreviousGroup) {
  using Failure = BaseThreadTestFailingGroup::Failure;
  for (Failure failure : {Failure::kReport, Failure::kThrow}) {
    for (bool same_queue : {false, true}) {
      SCOPED_TRACE(std::string(failure == Failure::kThrow ? "thrown" : "reported") +
                   (same_queue ? ", same queue" : ", other queue"));
      BaseThreadTestRecord previous;
      auto queue = std::make_shared<TestQueue>();
      BaseThreadTestFailingGroup group;
      ASSERT_TRUE(group.create(MakeBaseThreadTestContexts(1, &previous), queue));

      BaseThreadTestRecord failed;
      auto other = same_queue ? queue : std::make_shared<TestQueue>();
      // Set only after the first create, so the group that has to survive starts normally.
      group.FailStart(3, failure);
      if (failure == Failure::kThrow) {
        EXPECT_THROW(group.create(MakeBaseThreadTestContexts(3, &failed), other),
                     std::system_error);
      } else {
        EXPECT_FALSE(group.create(MakeBaseThreadTestContexts(3, &failed), other));
      }
      // Two workers started, were woken and joined; the third never ran.
      EXPECT_EQ(failed.destroyed.load(), 3);
      EXPECT_FALSE(other->wait(0)) << "the empty queue's event is reset again";

      HVEvent served(true, false);
      // No context has the index -1, so it shows if the task never ran.
      int served_by = -1;
      queue->push(MakeBaseThreadTestTask([&](TestTask&, BaseThreadTestContext* ctx) {
        served_by = ctx->index();
        served.Set();
        return true;
      }));
      ASSERT_TRUE(served.Wait(kBaseThreadTestPatienceMs));
      EXPECT_EQ(served_by, 0);
      // Both groups have a context with index 0, so served_by alone does not say which one ran the
      // task. The failed group's contexts are all gone and the previous one is still alive, which
      // settles it.
      EXPECT_EQ(previous.destroyed.load(), 0);
      group.stop();
    }
  }
}

// The number of queued tasks cycles through 0 to 6 and the teardown order through four cases. The
// pairs repeat after 28 rounds, so 60 rounds meet each pair at least twice.
TEST(MultiThreadQueueMgrTest, StopAndDestructionInEveryOrderManyTimes) {
  auto noop = [](TestTask&, BaseThreadTestContext*) { return true; };
  for (int round = 0; round < 60; ++round) {
    BaseThreadTestRecord record;
    auto queue = std::make_shared<TestQueue>();
    auto group = std::make_unique<TestGroup>();
    ASSERT_TRUE(group->create(MakeBaseThreadTestContexts(3, &record), queue));
    // How many of these run before the teardown is left to timing; the checks hold for any number.
    for (int i = 0; i < round % 7; ++i) queue->push(MakeBaseThreadTestTask(noop));
    switch (round % 4) {
      case 0:  // the dispatchers' order: stop, release the queue, destroy
        group->stop();
        queue.reset();
        group.reset();
        break;
      case 1:  // destroyed without a stop, the queue kept by its owner
        group.reset();
        // Tasks may be left over, so the event is compared with the size: the destroyed group must
        // not leave the queue's event signalled without a task.
        EXPECT_EQ(queue->wait(0), queue->size() > 0);
        break;
      case 2:  // replaced by a new group on the same queue, then destroyed
        ASSERT_TRUE(group->create(MakeBaseThreadTestContexts(2, &record), queue));
        group->stop();
        group.reset();
        break;
      default:  // the owner lets go of the queue first
        queue.reset();
        group.reset();
        break;
    }
    // Case 2 creates two groups, of 3 and 2 contexts, on the same record, hence 5.
    const int contexts = round % 4 == 2 ? 5 : 3;
    // Even a group torn down straight after create must have prepared each of its contexts, and
    // destroyed each exactly once.
    EXPECT_EQ(record.created.load(), contexts) << "round " << round;
    EXPECT_EQ(record.destroyed.load(), contexts) << "round " << round;
  }
}

}  // namespace
}  // namespace BaseThread
}  // namespace thread
}  // namespace hv_utility
