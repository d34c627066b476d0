/*
 * Drives NcnnAsyncHelper from several threads to check that tasks run one at a time on a thread of
 * its own, in queue order, and that callers get an answer even when a task fails or the helper
 * stops. BlockingTask keeps that thread busy while the probe watches the queue fill, which makes
 * the concurrent cases repeatable without sleeps. The last test covers the helper shared through
 * acquire and release.
 */
#include "ondra/inference_engine/ncnn_async_helper.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "face_test/refused_threads.h"
#include "ondra/inference_engine/shared_ncnn_async_helper.h"
#include "ondra/test/log_capture.h"

namespace HVF {

// Lets the tests wait until a submitted task has reached the queue.
class NcnnAsyncHelperProbe {
 public:
  // Takes the helper's own lock, as other threads change the queue meanwhile. The tests rely on a
  // running task having left the queue: with the blocker running, one waiting caller makes the
  // count 1.
  static size_t Queued(NcnnAsyncHelper* helper) {
    std::lock_guard<std::mutex> lock(helper->queue_mutex_);
    return helper->queue_.size();
  }
  static void WaitUntilQueued(NcnnAsyncHelper* helper, size_t count) {
    while (Queued(helper) < count) std::this_thread::yield();
  }
};

namespace {

using ondra_test::LogCapture;

// A task that signals when it starts and then holds the inference thread
// until the test opens the gate.
class BlockingTask {
 public:
  // The task refers to this object, which must outlive it. It can run only once, because a promise
  // can be set, and its future taken, a single time.
  NcnnTask Task() {
    return [this] {
      started_.set_value();
      gate_.get_future().wait();
      return true;
    };
  }
  void WaitStarted() { started_.get_future().wait(); }
  void Open() { gate_.set_value(); }

 private:
  std::promise<void> started_;
  std::promise<void> gate_;
};

TEST(NcnnAsyncHelperTest, RunsTasksOnItsOwnThreadAndReturnsTheirResult) {
  NcnnAsyncHelper helper;
  std::thread::id ran_on;
  EXPECT_TRUE(helper.RunTask([&] {
    // Written on the helper's thread and read by the test without a lock, which works because
    // RunTask returns only after the task has finished.
    ran_on = std::this_thread::get_id();
    return true;
  }));
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_FALSE(helper.RunTask([] { return false; }));
  EXPECT_TRUE(helper.RunTask([] { return true; }));  // a failure leaves later tasks alone
}

TEST(NcnnAsyncHelperTest, ConcurrentCallersAreServedInQueueOrder) {
  NcnnAsyncHelper helper;
  BlockingTask blocker;
  // RunTask blocks until the gate opens, so it needs a thread other than the one that opens it.
  auto first = std::async(std::launch::async, [&] { return helper.RunTask(blocker.Task()); });
  blocker.WaitStarted();

  std::mutex order_mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::vector<std::future<bool>> callers;
  constexpr int kCallers = 5;
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(std::async(std::launch::async, [&, i] {
      return helper.RunTask([&, i] {
        // fetch_add returns the value before the addition, so anything but 0 means another task is
        // still inside.
        EXPECT_EQ(running.fetch_add(1), 0);  // never two tasks at once
        {
          std::lock_guard<std::mutex> lock(order_mutex);
          order.push_back(i);
        }
        running.fetch_sub(1);
        return i % 2 == 0;  // each caller gets its own task's result
      });
    }));
    // The next caller starts only when this one is in the queue; otherwise the threads would race
    // and the order 0 to 4 would be chance.
    NcnnAsyncHelperProbe::WaitUntilQueued(&helper, i + 1);
  }
  blocker.Open();
  EXPECT_TRUE(first.get());
  for (int i = 0; i < kCallers; ++i) EXPECT_EQ(callers[i].get(), i % 2 == 0) << i;
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(NcnnAsyncHelperTest, TasksThatThrowOrAreEmptyFailWithoutStoppingTheThread) {
  LogCapture log;
  NcnnAsyncHelper helper;
  EXPECT_FALSE(helper.RunTask([]() -> bool { throw std::runtime_error("broken model"); }));
  EXPECT_FALSE(helper.RunTask(NcnnTask()));
  // The empty task is reported in the same way as the throwing one, which makes two lines.
  EXPECT_EQ(log.Count("task threw an exception", hv_utility::LS_ERROR), 2);
  EXPECT_TRUE(helper.RunTask([] { return true; }));
}

TEST(NcnnAsyncHelperTest, StoppedHelperRefusesNewTasks) {
  LogCapture log;
  NcnnAsyncHelper helper;
  helper.Stop();
  bool ran = false;
  // The assignment also yields true, so a task that did run would report success.
  EXPECT_FALSE(helper.RunTask([&] { return ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(log.Count("[RunTask]"), 1);
  EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 1);
}

TEST(NcnnAsyncHelperTest, DestructionCancelsQueuedTasksAndFinishesTheRunningOne) {
  auto helper = std::make_unique<NcnnAsyncHelper>();
  BlockingTask blocker;
  auto running = std::async(std::launch::async, [&] { return helper->RunTask(blocker.Task()); });
  blocker.WaitStarted();
  std::atomic<bool> queued_ran{false};
  auto queued = std::async(std::launch::async,
                           [&] { return helper->RunTask([&] { return queued_ran = true; }); });
  // The second caller has now entered RunTask, as the first did before its task started, so
  // neither still has to read the pointer that reset clears.
  NcnnAsyncHelperProbe::WaitUntilQueued(helper.get(), 1);

  // Destruction waits for the running task, so it gets its own thread while the test keeps hold of
  // the gate.
  auto destroyed = std::async(std::launch::async, [&] { helper.reset(); });
  // The queued caller gives up as soon as the stop is requested, while the
  // running task still holds the thread.
  EXPECT_FALSE(queued.get());
  // Opened only after the queued caller has given up; any earlier, the thread could have taken the
  // queued task before the stop reached it.
  blocker.Open();
  EXPECT_TRUE(running.get());
  destroyed.get();
  EXPECT_FALSE(queued_ran);
}

TEST(NcnnAsyncHelperTest, WithoutItsThreadTasksFailUntilTheThreadCanStart) {
  // The squeeze limits the address space of a whole process, so it is kept to a child. Each early
  // return names the step that failed.
  face_test::ExpectInChildProcess([]() -> std::string {
    LogCapture log;
    face_test::AddressSpaceSqueeze squeeze;
    if (!squeeze.active()) return "the address space could not be squeezed";
    NcnnAsyncHelper helper;
    bool ran = false;
    if (helper.RunTask([&] { return ran = true; }) || ran) return "a task ran without a thread";
    if (log.Count("failed in thread_.Start", hv_utility::LS_ERROR) == 0) return "nothing logged";
    squeeze.Release();
    // The same helper is used again, so a later RunTask has to retry the thread start that failed
    // before.
    if (!helper.RunTask([&] { return ran = true; }) || !ran) return "no task ran with room";
    return "";
  });
}

TEST(NcnnAsyncHelperTest, SharedHelperLivesAsLongAsItsLastUser) {
  NcnnAsyncHelper* first = HVF::AcquireSharedNcnnAsyncHelper();
  NcnnAsyncHelper* second = HVF::AcquireSharedNcnnAsyncHelper();
  EXPECT_EQ(first, second);
  // The user count drops from 2 to 1 here, so the helper must survive for the second user.
  HVF::ReleaseSharedNcnnAsyncHelper();
  EXPECT_TRUE(second->RunTask([] { return true; }));
  HVF::ReleaseSharedNcnnAsyncHelper();

  // After the last user a new one gets a working helper again.
  NcnnAsyncHelper* again = HVF::AcquireSharedNcnnAsyncHelper();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->RunTask([] { return true; }));
  HVF::ReleaseSharedNcnnAsyncHelper();
  HVF::ReleaseSharedNcnnAsyncHelper();  // one release too many is ignored
}

}  // namespace
}  // namespace HVF
