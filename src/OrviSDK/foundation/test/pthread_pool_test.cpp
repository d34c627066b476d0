/*
 * Checks the event, semaphore, work queue, thread pool and two thread wrappers, from the
 * primitives up to what runs on them. Waits share one convention: 0 when satisfied, 1 when the
 * time runs out, -1 when the wait is refused, with a timeout of -1 meaning no limit. Where a pool
 * test depends on what is queued, it first parks the worker threads at a gate event. The pool
 * tests declare their gates, counters and work items before the pool, because locals are destroyed
 * in reverse order and the pool has to go first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "PEvent.h"
#include "PSemaphore.h"
#include "PThreadControl.h"
#include "PThreadControlShell.h"
#include "PThreadPool.h"
#include "WorkItemQueue.h"

namespace {

// Limit for waits that are expected to succeed: long enough for a slow machine, yet a hang ends as
// a failed check.
constexpr int kPThreadTestPatienceMs = 60000;

using PThreadTestClock = std::chrono::steady_clock;

int64_t PThreadTestMillisecondsSince(PThreadTestClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(PThreadTestClock::now() - start)
      .count();
}

TEST(PEventTest, WaitResults) {
  PEvent* automatic = CreatePEvent(false, false);
  auto start = PThreadTestClock::now();
  EXPECT_EQ(WaitForPEvent(automatic, 0), 1);
  EXPECT_LT(PThreadTestMillisecondsSince(start), 1000);
  SetPEvent(automatic);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), 0);
  EXPECT_EQ(WaitForPEvent(automatic, 0), 1) << "an auto-reset event is cleared by the wait";
  start = PThreadTestClock::now();
  EXPECT_EQ(WaitForPEvent(automatic, 30), 1);
  // Allows 5 ms less than the 30 asked for, as clock and timer may round differently.
  EXPECT_GE(PThreadTestMillisecondsSince(start), 25);
  EXPECT_EQ(WaitForPEvent(automatic, -2), -1);
  EXPECT_EQ(WaitForPEvent(nullptr, 0), -1);
  ClosePEvent(automatic);
  ClosePEvent(nullptr);

  PEvent* manual = CreatePEvent(true, true);
  EXPECT_EQ(WaitForPEvent(manual, 0), 0);
  EXPECT_EQ(WaitForPEvent(manual, -1), 0) << "a manual-reset event stays signalled";
  ResetPEvent(manual);
  EXPECT_EQ(WaitForPEvent(manual, 0), 1);
  // Both waiters of a manual-reset event are released by one set.
  std::atomic<int> released{0};
  std::thread a([&] { released += WaitForPEvent(manual, kPThreadTestPatienceMs) == 0; });
  std::thread b([&] { released += WaitForPEvent(manual, kPThreadTestPatienceMs) == 0; });
  // Works whether or not the threads are already waiting, because a manual-reset event stays
  // signalled until it is reset.
  SetPEvent(manual);
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
  ClosePEvent(manual);
}

TEST(PSemaphoreTest, ReleaseIsCappedAtTheMaximum) {
  PSemaphore* semaphore = CreateSemaphore(nullptr, 3, 4, "ignored");
  ASSERT_NE(semaphore, nullptr);
  int64_t previous = -7;
  // 3 + 5 would be 8, but the count stops at 4 and the call still succeeds; the four waits below
  // drain it and a fifth times out.
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 5, &previous));
  EXPECT_EQ(previous, -7) << "the previous count is not written";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(WaitForPSemaphore(semaphore, 0), 0) << i;
  EXPECT_EQ(WaitForPSemaphore(semaphore, 0), 1);
  EXPECT_EQ(WaitForPSemaphore(semaphore, -3), -1);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, -1, nullptr));
  EXPECT_FALSE(ReleaseSemaphore(nullptr, 1, nullptr));

  // A waiter without limit takes the count released from another thread.
  std::thread releaser([&] {
    // The pause makes it likely that the main thread is already blocked; the result is the same if
    // it is not.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ReleaseSemaphore(semaphore, 1, nullptr);
  });
  EXPECT_EQ(WaitForPSemaphore(semaphore, -1), 0);
  releaser.join();
  CloseHandle(semaphore);
  CloseHandle(nullptr);

  EXPECT_EQ(CreateSemaphore(nullptr, 0, 0, nullptr), nullptr);
  EXPECT_EQ(CreateSemaphore(nullptr, 5, 4, nullptr), nullptr);
  EXPECT_EQ(CreateSemaphore(nullptr, -1, 4, nullptr), nullptr);
}

TEST(WorkItemQueueTest, RingWrapsAtItsCapacity) {
  PThreadWorkItem a, b, c;
  WorkItemQueue queue;
  PThreadWorkItem* out = nullptr;
  EXPECT_FALSE(queue.Push(&a)) << "no ring yet";
  queue.Initialize(2);
  EXPECT_TRUE(queue.Push(&a));
  EXPECT_TRUE(queue.Push(&b));
  EXPECT_FALSE(queue.Push(&c));
  ASSERT_TRUE(queue.Pop(&out));
  EXPECT_EQ(out, &a);
  // The slot freed by a takes c, so the order that comes out is still b, then c.
  EXPECT_TRUE(queue.Push(&c));
  ASSERT_TRUE(queue.Pop(&out));
  EXPECT_EQ(out, &b);
  ASSERT_TRUE(queue.Pop(&out));
  EXPECT_EQ(out, &c);
  EXPECT_FALSE(queue.Pop(&out));
  queue.Initialize(0);
  EXPECT_FALSE(queue.Push(&a));
  EXPECT_THROW(queue.Initialize(-1), std::bad_array_new_length);
  queue.FreeQueue();
  EXPECT_EQ(queue.Capacity(), 0);
}

// Blocks on the gate, counting how many are running.
struct PThreadTestGate {
  // Manual reset, so one set lets through the threads waiting now and those that arrive later.
  PEvent* open = CreatePEvent(true, false);
  std::atomic<int> running{0};
  std::atomic<int> finished{0};
  ~PThreadTestGate() { ClosePEvent(open); }
};

void* PThreadTestWaitAtGate(void* data) {
  auto* gate = static_cast<PThreadTestGate*>(data);
  // Raised before the wait, so a test can tell that a thread has taken its item and is occupied.
  ++gate->running;
  WaitForPEvent(gate->open, kPThreadTestPatienceMs);
  ++gate->finished;
  return nullptr;
}

TEST(PThreadPoolTest, TwoThreadsAndNoCapacityHoldFourWaitingItems) {
  PThreadTestGate gate;
  std::vector<PThreadWorkItem> items(6);
  std::vector<PEvent*> done;
  for (PThreadWorkItem& item : items) {
    item.userData = &gate;
    item.function = &PThreadTestWaitAtGate;
    item.completeEvent = CreatePEvent(true, false);
    done.push_back(item.completeEvent);
  }
  PThreadWorkItem fifth;
  PThreadPool pool;
  // A capacity of 0 leaves the size to the pool, which gives 4 slots for two threads.
  pool.CreateThread(2, 0);
  EXPECT_EQ(pool.ThreadCount(), 2);
  EXPECT_EQ(pool.Capacity(), 4);
  // Both threads busy at the gate, then four items wait in the ring.
  ASSERT_TRUE(pool.AddWorkItem(&items[0], kPThreadTestPatienceMs));
  ASSERT_TRUE(pool.AddWorkItem(&items[1], kPThreadTestPatienceMs));
  const auto start = PThreadTestClock::now();
  // Until both threads hold an item, one may still occupy a slot, and the four additions with a
  // zero timeout below could find the ring full.
  while (gate.running.load() < 2 && PThreadTestMillisecondsSince(start) < kPThreadTestPatienceMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(gate.running.load(), 2);
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(pool.AddWorkItem(&items[i], 0)) << i;
  EXPECT_FALSE(pool.AddWorkItem(&fifth, 0));
  EXPECT_FALSE(pool.AddWorkItem(nullptr, 0));

  SetPEvent(gate.open);
  for (PEvent* event : done) EXPECT_EQ(WaitForPEvent(event, kPThreadTestPatienceMs), 0);
  EXPECT_EQ(gate.finished.load(), 6);
  pool.FreeThread();
  EXPECT_FALSE(pool.AddWorkItem(&fifth, 0)) << "no pool runs";
  // Closed only after FreeThread, when no pool thread is left to signal them.
  for (PEvent* event : done) ClosePEvent(event);
}

void* PThreadTestCount(void* data) {
  ++*static_cast<std::atomic<int>*>(data);
  return nullptr;
}

TEST(PThreadPoolTest, RunsEveryItemAndStopsInAnyShape) {
  // More threads than slots: every thread must still see the stop.
  const std::pair<int, int> shapes[] = {{3, 0}, {4, 1}, {1, 1}, {0, 0}, {8, 2}};
  for (int round = 0; round < 5; ++round) {
    for (const auto& shape : shapes) {
      // Items live longer than the pool that runs them.
      std::atomic<int> count{0};
      std::vector<PThreadWorkItem> items(20);
      PThreadWorkItem marker;
      PEvent* last = CreatePEvent(false, false);
      marker.completeEvent = last;
      for (PThreadWorkItem& item : items) {
        item.userData = &count;
        item.function = &PThreadTestCount;
      }
      {
        PThreadPool pool;
        pool.CreateThread(shape.first, shape.second);
        EXPECT_GE(pool.ThreadCount(), 1);
        // Twenty items can exceed the ring, so the endless timeout lets this block until a thread
        // frees a slot.
        for (PThreadWorkItem& item : items) ASSERT_TRUE(pool.AddWorkItem(&item, -1));
        ASSERT_TRUE(pool.AddWorkItem(&marker, -1));
        // On a one-thread pool items run in queue order, so the marker comes last.
        if (pool.ThreadCount() == 1) {
          EXPECT_EQ(WaitForPEvent(last, kPThreadTestPatienceMs), 0);
          EXPECT_EQ(count.load(), 20);
        }
        if (round % 2 == 0) pool.FreeThread();  // else the destructor stops it
      }
      // Only an upper limit: with several threads nothing waits for the items, so the stop may
      // come while some are still queued.
      EXPECT_LE(count.load(), 20);
      ClosePEvent(last);
    }
  }
}

TEST(PThreadPoolTest, GetWorkItemTakesTheOldestQueuedItem) {
  // A pool without its own work: one thread, kept busy at a gate, so the caller takes the rest.
  PThreadTestGate gate;
  PThreadWorkItem blocker{&gate, &PThreadTestWaitAtGate, nullptr};
  PThreadWorkItem first, second;
  PThreadPool pool;
  pool.CreateThread(1, 3);
  ASSERT_TRUE(pool.AddWorkItem(&blocker, -1));
  const auto start = PThreadTestClock::now();
  // Without this wait the blocker might still be queued, and GetWorkItem would return it instead
  // of the first item.
  while (gate.running.load() < 1 && PThreadTestMillisecondsSince(start) < kPThreadTestPatienceMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(pool.AddWorkItem(&first, 0));
  ASSERT_TRUE(pool.AddWorkItem(&second, 0));
  PThreadWorkItem* out = nullptr;
  ASSERT_TRUE(pool.GetWorkItem(&out));
  EXPECT_EQ(out, &first);
  ASSERT_TRUE(pool.GetWorkItem(&out));
  EXPECT_EQ(out, &second);
  // Frees the worker before the pool is destroyed; otherwise it would stay at the gate for up to
  // 60000 ms.
  SetPEvent(gate.open);
}

void* PThreadTestSlowFlag(void* data) {
  // The delay means that a WaitComplete that returned too early would find the flag still false.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  static_cast<std::atomic<bool>*>(data)->store(true);
  return nullptr;
}

TEST(PThreadControlShellTest, RunsOnAPrivateOrAGivenPool) {
  for (int round = 0; round < 10; ++round) {
    std::atomic<bool> ran{false};
    PThreadControlShell shell;
    // With no SetThreadPool call the shell runs on a pool of its own. CreateThreadRun sets up the
    // function, SignalBegin lets it run, and WaitComplete follows.
    shell.CreateThreadRun(&PThreadTestSlowFlag, &ran);
    shell.SignalBegin();
    EXPECT_EQ(shell.WaitComplete(-1), 0);
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(shell.WaitComplete(0), 1) << "the completion event resets itself";
  }

  PThreadPool pool;
  pool.CreateThread(2, 2);
  std::atomic<bool> first_ran{false};
  std::atomic<bool> second_ran{false};
  PThreadControlShell first;
  PThreadControlShell second;
  // Given before CreateThreadRun, so the shell uses this pool instead of one of its own.
  first.SetThreadPool(&pool);
  second.SetThreadPool(&pool);
  first.CreateThreadRun(&PThreadTestSlowFlag, &first_ran);
  second.CreateThreadRun(&PThreadTestSlowFlag, &second_ran);
  first.SignalBegin();
  second.SignalBegin();
  EXPECT_EQ(first.WaitComplete(kPThreadTestPatienceMs), 0);
  EXPECT_EQ(second.WaitComplete(kPThreadTestPatienceMs), 0);
  EXPECT_TRUE(first_ran.load());
  EXPECT_TRUE(second_ran.load());

  PThreadControlShell unused;
  EXPECT_EQ(unused.WaitComplete(0), -1);
}

// Reports done once, then waits to be stopped, as the control's thread functions do.
void* PThreadTestControlled(void* data) {
  auto* control = static_cast<PThreadControl*>(data);
  {
    // The flag changes under the mutex so that a waiter cannot miss the notification between its
    // test of the flag and its sleep.
    std::lock_guard<std::mutex> lock(control->doneMutex);
    control->doneFlag = true;
  }
  control->doneCondition.notify_all();
  std::unique_lock<std::mutex> lock(control->stopMutex);
  // The predicate covers a stop requested before this wait began, as well as spurious wakeups.
  control->stopCondition.wait(lock, [control] { return control->stopFlag; });
  return nullptr;
}

TEST(PThreadControlTest, StartsWaitsAndStops) {
  PThreadControl control;
  EXPECT_EQ(control.CloseThread(), 0);
  // Returns at once although the timeout is endless, since no thread was started that could report
  // done.
  EXPECT_EQ(control.WaitComplete(-1), -1);
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(control.CreateThreadRun(&PThreadTestControlled, &control), 0);
    EXPECT_TRUE(control.running);
    EXPECT_EQ(control.WaitComplete(kPThreadTestPatienceMs), 0);
    EXPECT_EQ(control.WaitComplete(0), 1) << "the done flag is cleared by the wait";
    // Every other round the next start stops the running thread first.
    if (round % 2 == 0) {
      // Round 9 skips this, so its thread is the one left for the destructor.
      EXPECT_EQ(control.CloseThread(), 0);
      EXPECT_FALSE(control.running);
      // The stop flag must be cleared again, or the next thread would leave its wait immediately.
      EXPECT_FALSE(control.stopFlag);
    }
  }
  // The destructor stops the thread still running.
}

}  // namespace
