/*
 * Tests HVThread and, beneath it, HVEvent on real threads. The shared helper is a thread whose
 * body records its id, its kernel name and a run count, signals that it has started, and then
 * loops until the exit event is set. Tests wait for that signal before reading the records, then
 * stop the thread or let the destructor do it. Time checks use a steady clock, with tight lower
 * bounds and generous upper ones to allow for a loaded machine.
 */
#include "hv_utility/thread/hv_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace hv_utility {
namespace thread {
namespace {

using HVThreadTestClock = std::chrono::steady_clock;

// Rounds down to whole milliseconds: 19.9 ms counts as 19.
int64_t MillisecondsSince(HVThreadTestClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(HVThreadTestClock::now() - start)
      .count();
}

// Loops on its exit event as every long-lived thread of the library does.
class HVThreadTestLoop : public HVThread {
 public:
  HVThreadTestLoop() = default;
  explicit HVThreadTestLoop(const char* name) : HVThread(name) {}
  // The body uses members of this class, which are gone by the time the base destructor runs, so
  // the join has to happen here.
  ~HVThreadTestLoop() override { StopThread(); }

  HVEvent& started() { return started_; }
  int runs() const { return runs_.load(); }
  uint64_t seen_id() const { return seen_id_.load(); }
  const std::string& comm() const { return comm_; }

 protected:
  // Everything the tests read is stored before started_ is signalled. That order matters most for
  // comm_, a plain string that may be read only after a wait on started_.
  void ThreadProc() override {
    seen_id_ = CurrentThreadId();
    // On Linux this file holds the name of whichever thread opens it, so it must be read on the
    // thread under test.
    std::ifstream in("/proc/thread-self/comm");
    std::getline(in, comm_);
    ++runs_;
    started_.Set();
    while (!CheckExitThreadEvent()) Sleep(1);
  }

 private:
  // Resets itself after one successful wait, so each start of the thread gives a signal of its
  // own.
  HVEvent started_{false, false};
  std::atomic<int> runs_{0};
  std::atomic<uint64_t> seen_id_{0};
  std::string comm_;
};

// Gives the name of the calling thread, for comparison with what a started thread saw of itself.
std::string HVThreadTestOwnComm() {
  std::ifstream in("/proc/thread-self/comm");
  std::string comm;
  std::getline(in, comm);
  return comm;
}

TEST(HVEventTableTest, WaitsOnRealThreads) {
  // An automatic event set once lets exactly one of two unlimited waiters through.
  {
    HVEvent event(false, false);
    std::atomic<int> released{0};
    std::thread a([&] { event.Wait(-1), ++released; });
    std::thread b([&] { event.Wait(-1), ++released; });
    // Either thread may take the signal, and it may come before they wait: the event keeps it
    // until one wait consumes it.
    event.Set();
    const auto start = HVThreadTestClock::now();
    while (released.load() < 1 && MillisecondsSince(start) < 10000) std::this_thread::yield();
    // Gives a second waiter time to get through by mistake before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(released.load(), 1);
    // The waiter that got through has cleared the event, so nothing is left for this look.
    EXPECT_FALSE(event.Wait(0));
    // Without a second signal the other thread would wait forever and the joins below would not
    // return.
    event.Set();
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
  }
  // A zero wait only looks: false at once when unset, true and cleared when set.
  {
    HVEvent event(false, false);
    const auto start = HVThreadTestClock::now();
    EXPECT_FALSE(event.Wait(0));
    EXPECT_LT(MillisecondsSince(start), 1000);
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
  }
  // A 50 ms wait: true once set after about 20 ms, false after about 50 ms without a signal.
  {
    HVEvent event(false, false);
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      event.Set();
    });
    auto start = HVThreadTestClock::now();
    // Under heavy load the setter may come late; only a generous bound on the early side holds.
    const bool signalled = event.Wait(50);
    setter.join();
    // If the setter came after the 50 ms, a timeout is a correct result too, and there is no
    // waiting time to check.
    if (signalled) {
      const int64_t waited = MillisecondsSince(start);
      EXPECT_GE(waited, 19);
      EXPECT_LT(waited, 5000);
    }
    HVEvent unset(true, false);
    start = HVThreadTestClock::now();
    EXPECT_FALSE(unset.Wait(50));
    const int64_t waited = MillisecondsSince(start);
    EXPECT_GE(waited, 49);
    EXPECT_LT(waited, 5000);
  }
  // A long wait on a signalled-late event returns as soon as it is set.
  {
    HVEvent event(true, false);
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      event.Set();
    });
    const auto start = HVThreadTestClock::now();
    // The 60 s limit is only a ceiling; the signal after about 20 ms ends the wait.
    EXPECT_TRUE(event.Wait(60000));
    EXPECT_GE(MillisecondsSince(start), 19);
    setter.join();
  }
}

TEST(HVThreadTest, StopBeforeStartAndTwiceIsHarmless) {
  HVThreadTestLoop loop;
  EXPECT_FALSE(loop.ThreadExists());
  // With no thread to join this succeeds at once, and the start that follows still works because
  // it clears the exit event.
  EXPECT_TRUE(loop.StopThread());
  ASSERT_TRUE(loop.StartThread());
  EXPECT_TRUE(loop.ThreadExists());
  ASSERT_TRUE(loop.started().Wait(60000));
  EXPECT_TRUE(loop.StopThread());
  EXPECT_TRUE(loop.StopThread());
  EXPECT_FALSE(loop.ThreadExists());
  // The stop leaves the exit event signalled; only the next start clears it.
  EXPECT_TRUE(loop.CheckExitThreadEvent());
  EXPECT_EQ(loop.runs(), 1);
}

TEST(HVThreadTest, StartsAgainAfterStopWithAClearedExitEvent) {
  HVThreadTestLoop loop;
  for (int round = 1; round <= 20; ++round) {
    ASSERT_TRUE(loop.StartThread());
    // Consumes this round's start signal, so the run count below already includes the current run.
    ASSERT_TRUE(loop.started().Wait(60000));
    // The body only loops while the event is clear, so a second run proves it was cleared.
    EXPECT_FALSE(loop.CheckExitThreadEvent());
    EXPECT_EQ(loop.runs(), round);
    loop.InvokeExitThread();
    EXPECT_TRUE(loop.CheckExitThreadEvent());
    // InvokeExitThread does not join, and an object that still holds its thread, even a finished
    // one, refuses to start; the stop makes the next round possible.
    EXPECT_TRUE(loop.StopThread());
  }
}

TEST(HVThreadTest, StartOnARunningObjectFailsAndKeepsItsThread) {
  HVThreadTestLoop loop;
  ASSERT_TRUE(loop.StartThread());
  ASSERT_TRUE(loop.started().Wait(60000));
  const uint64_t id = loop.GetThreadID();
  EXPECT_FALSE(loop.StartThread());
  EXPECT_TRUE(loop.ThreadExists());
  EXPECT_EQ(loop.GetThreadID(), id);
  // A refused start must not touch the exit event either, or the running body could be told to
  // end.
  EXPECT_FALSE(loop.CheckExitThreadEvent());
  EXPECT_EQ(loop.runs(), 1);
}

TEST(HVThreadTest, ThreadIdSeenInsideMatchesTheObjects) {
  HVThreadTestLoop loop;
  ASSERT_TRUE(loop.StartThread());
  ASSERT_TRUE(loop.started().Wait(60000));
  EXPECT_EQ(loop.seen_id(), loop.GetThreadID());
  EXPECT_NE(loop.GetThreadID(), HVThread::CurrentThreadId());
}

TEST(HVThreadTest, NamesOfUpTo15CharactersAreApplied) {
  // On Linux a new thread takes over its creator's name, so a name that was not applied shows up
  // as the name of the test's own thread.
  const std::string inherited = HVThreadTestOwnComm();
  struct Case {
    const char* name;
    bool applied;
  };
  // The first name has 15 characters and fits; the second has 16 and is dropped whole, not cut to
  // 15. An empty name leaves the inherited one.
  for (const Case& c :
       {Case{"fifteen-chars15", true}, Case{"sixteen-chars-16", false}, Case{"", false}}) {
    HVThreadTestLoop loop(c.name);
    ASSERT_TRUE(loop.StartThread());
    ASSERT_TRUE(loop.started().Wait(60000));
    EXPECT_EQ(loop.comm(), c.applied ? std::string(c.name) : inherited) << c.name;
  }
  EXPECT_THROW(HVThreadTestLoop(nullptr), std::logic_error);
}

TEST(HVThreadTest, NamesTheCallingOrAGivenThread) {
  std::string own;
  // Renames a separate thread, so the test runner's own thread keeps its name.
  std::thread named([&] {
    HVThread::SetThreadName("own-name");
    own = HVThreadTestOwnComm();
  });
  named.join();
  EXPECT_EQ(own, "own-name");

  HVEvent named_event(true, false);
  HVEvent read_event(true, false);
  std::string given;
  std::thread other([&] {
    // Holds the thread here until it has been renamed from outside; otherwise it could read its
    // old name, or have ended before it is named.
    named_event.Wait(-1);
    given = HVThreadTestOwnComm();
    read_event.Set();
  });
  HVThread::SetThreadName(other, "given-name");
  named_event.Set();
  // The name is written before this event is set, so it is complete when the test compares it.
  read_event.Wait(-1);
  other.join();
  EXPECT_EQ(given, "given-name");
}

TEST(HVThreadTest, SleepAndYield) {
  EXPECT_EQ(HVThread::Sleep(0), 0);
  const auto start = HVThreadTestClock::now();
  EXPECT_EQ(HVThread::Sleep(20), 0);
  EXPECT_GE(MillisecondsSince(start), 19);
  EXPECT_EQ(HVThread::TryYield(), 0);
}

// Even rounds destroy the object once the body runs, odd ones right after the start, when it may
// not have begun. The exit event is cleared before the thread is created, so a stop that comes
// this early is not lost.
TEST(HVThreadTest, DestructionStopsARunningThreadManyTimes) {
  for (int i = 0; i < 50; ++i) {
    HVThreadTestLoop loop;
    ASSERT_TRUE(loop.StartThread());
    if (i % 2 == 0) loop.started().Wait(60000);
  }
}

}  // namespace
}  // namespace thread
}  // namespace hv_utility
