/*
 * Tests Thread with small Runnables, and the two primitives such workers wait on. One Runnable
 * polls a stop flag with short waits, the other returns at once, which covers stops from outside
 * as well as runs that end by themselves. The remaining tests contrast WaitCondition, which
 * forgets a notification nobody waits for, with HVEvent, which keeps its signal until a wait or a
 * reset clears it.
 */
#include "hv_utility/thread/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "face_test/refused_threads.h"
#include "hv_utility/thread/hv_event.h"
#include "hv_utility/thread/wait_condition.h"

namespace hv_utility {
namespace {

// Loops until stopped, as the library's workers do: finite waits, state re-checked each turn.
class PollingRunnable : public Runnable {
 public:
  void Run() override {
    started_.Set();
    // The flag decides, not the wake-up: a notification sent between this check and the wait is
    // lost, and the 10 ms limit then bounds the delay.
    while (!stop_requested_.load()) {
      bool timed_out = false;
      wake_.Wait(10, &timed_out);
    }
    ++runs_finished_;
  }
  void Stop() override {
    // Set before the notification, so a woken Run finds the flag already true.
    stop_requested_.store(true);
    wake_.NotifyAll();
  }

  void Reset() { stop_requested_.store(false); }
  thread::HVEvent& started() { return started_; }
  int runs_finished() const { return runs_finished_.load(); }
  bool stop_requested() const { return stop_requested_.load(); }

 private:
  std::atomic<bool> stop_requested_{false};
  std::atomic<int> runs_finished_{0};
  WaitCondition wake_;
  thread::HVEvent started_{false, false};
};

// Returns at once by itself.
class OneShotRunnable : public Runnable {
 public:
  void Run() override { ++runs_; }
  // Nothing to do, since Run does not wait for anything.
  void Stop() override {}
  int runs() const { return runs_.load(); }

 private:
  std::atomic<int> runs_{0};
};

// Has no time limit; use it only with a Runnable that ends by itself.
void WaitUntilNotRunning(const Thread& thread) {
  while (thread.IsRunning()) std::this_thread::yield();
}

TEST(ThreadTest, StopRightAfterStartStopsTheRunnableBeforeJoining) {
  PollingRunnable runnable;
  Thread thread;
  EXPECT_FALSE(thread.IsRunning());
  ASSERT_TRUE(thread.Start(&runnable));
  // True as soon as Start returns, whether or not Run has begun on the new thread.
  EXPECT_TRUE(thread.IsRunning());
  thread.Stop();
  EXPECT_TRUE(runnable.stop_requested());
  EXPECT_FALSE(thread.IsRunning());
  // Run may not even have begun; if it did, it ended.
  EXPECT_LE(runnable.runs_finished(), 1);
}

TEST(ThreadTest, StartOnARunningThreadFailsAndLeavesItRunning) {
  PollingRunnable runnable;
  PollingRunnable other;
  Thread thread;
  ASSERT_TRUE(thread.Start(&runnable));
  // Makes sure Run has begun, so the count of finished runs after the stop is exactly 1.
  ASSERT_TRUE(runnable.started().Wait(-1));
  EXPECT_FALSE(thread.Start(&other));
  EXPECT_TRUE(thread.IsRunning());
  // The refused Runnable is left alone: it is neither run nor asked to stop.
  EXPECT_FALSE(other.stop_requested());
  thread.Stop();
  EXPECT_EQ(runnable.runs_finished(), 1);
  EXPECT_EQ(other.runs_finished(), 0);
}

TEST(ThreadTest, StopIsHarmlessBeforeStartAndWhenRepeated) {
  Thread thread;
  thread.Stop();
  // Declared after the thread and so destroyed before it; the explicit stop has to end Run by
  // then.
  PollingRunnable runnable;
  ASSERT_TRUE(thread.Start(&runnable));
  thread.Stop();
  thread.Stop();
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_TRUE(thread.SetName("worker"));
  EXPECT_EQ(thread.name(), "worker");
}

TEST(ThreadTest, RunThatEndsByItselfClearsRunningAndTheThreadCanStartAgain) {
  OneShotRunnable runnable;
  Thread thread;
  ASSERT_TRUE(thread.Start(&runnable));
  // Waits for the end of Run without calling Stop, so the finished thread has not been joined by
  // the test.
  WaitUntilNotRunning(thread);
  // Started again without a Stop in between: the finished thread is joined first.
  ASSERT_TRUE(thread.Start(&runnable));
  WaitUntilNotRunning(thread);
  thread.Stop();
  EXPECT_EQ(runnable.runs(), 2);
}

TEST(ThreadTest, DestructorStopsARunningThread) {
  // Lives outside the inner scope, because the thread's destructor still calls into it and the
  // checks read it afterwards.
  PollingRunnable runnable;
  {
    Thread thread;
    ASSERT_TRUE(thread.Start(&runnable));
    ASSERT_TRUE(runnable.started().Wait(-1));
  }
  EXPECT_TRUE(runnable.stop_requested());
  EXPECT_EQ(runnable.runs_finished(), 1);
}

TEST(ThreadTest, AStartThePlatformRefusesFailsAndLeavesTheThreadIdle) {
  // Runs in a child process, so the squeezed address space does not affect the other tests. The
  // texts name the step that went wrong.
  face_test::ExpectInChildProcess([]() -> std::string {
    PollingRunnable runnable;
    Thread thread;
    face_test::AddressSpaceSqueeze squeeze;
    if (!squeeze.active()) return "the address space could not be squeezed";
    if (thread.Start(&runnable)) return "started without room for a stack";
    if (thread.IsRunning()) return "running after a refused start";
    squeeze.Release();
    // A stop after a refused start has no thread to join and must leave the object able to start.
    thread.Stop();
    if (!thread.Start(&runnable)) return "no start once there is room again";
    if (!runnable.started().Wait(-1)) return "Run never began";
    thread.Stop();
    return runnable.runs_finished() == 1 ? "" : "Run did not end on Stop";
  });
}

TEST(WaitConditionTest, ZeroTimeoutReturnsTimedOut) {
  WaitCondition condition;
  // Starts as false, so the check shows that Wait itself wrote the result.
  bool timed_out = false;
  condition.Wait(0, &timed_out);
  EXPECT_TRUE(timed_out);
}

TEST(WaitConditionTest, NotificationWithoutAWaiterIsLost) {
  WaitCondition condition;
  condition.NotifyAll();
  condition.NotifyOne();
  bool timed_out = false;
  // Both notifications came before this wait and are not remembered, so it runs for its full 10
  // ms.
  condition.Wait(10, &timed_out);
  EXPECT_TRUE(timed_out);
}

TEST(WaitConditionTest, NotificationWakesAWaiterWithoutLimit) {
  WaitCondition condition;
  std::atomic<bool> ready{false};
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    while (!ready.load()) condition.Wait(-1, nullptr);
    woke.store(true);
  });
  // Set before the first notification, so a waiter that wakes sees it and leaves its loop.
  ready.store(true);
  // A notification sent before the waiter sleeps is lost, so keep sending until it reports.
  while (!woke.load()) {
    condition.NotifyAll();
    std::this_thread::yield();
  }
  waiter.join();
  EXPECT_TRUE(woke.load());
}

TEST(HVEventTest, AutomaticResetEventLetsOneWaiterThroughPerSet) {
  thread::HVEvent event(false, false);
  std::atomic<int> released{0};
  std::thread a([&] { event.Wait(-1), ++released; });
  std::thread b([&] { event.Wait(-1), ++released; });
  event.Set();
  while (released.load() < 1) std::this_thread::yield();
  // The second signal must wait until the first is consumed: the event is either set or not and
  // does not count, so two early signals could merge into one and leave a waiter blocked.
  event.Set();
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
  EXPECT_FALSE(event.Wait(0));
}

TEST(HVEventTest, ZeroWaitOnlyTestsAndClearsAnAutomaticEvent) {
  thread::HVEvent automatic(false, true);
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0));
  // Only -1 is used as a wait without limit; another negative value on an unset event returns
  // false instead of blocking.
  EXPECT_FALSE(automatic.Wait(-5));
}

TEST(HVEventTest, ManualResetEventReleasesEveryWaiterAndStaysSignalled) {
  thread::HVEvent event(true, false);
  std::atomic<int> released{0};
  std::thread a([&] { event.Wait(-1), ++released; });
  std::thread b([&] { event.Wait(-1), ++released; });
  // One signal is enough for both threads, even for one that starts waiting later, because waiting
  // does not clear a manual-reset event.
  event.Set();
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
  EXPECT_TRUE(event.Wait(0));
  event.Reset();
  EXPECT_FALSE(event.Wait(1));
}

}  // namespace
}  // namespace hv_utility
