/*
 * Exercises a pool of worker threads that runs submitted tasks and reports events of watched
 * sockets to a handler. Tests of tasks pass a handler that does nothing and count finished tasks;
 * tests of sockets write a byte to one end of a pair and wait up to ten seconds for the handler to
 * set a promise. The counters are compared once the pool has stopped, since stopping first runs
 * what is queued.
 */
#include "rpc/event_workers.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace {

TEST(EventWorkersTest, ManyTasksRunOnTheFixedThreads) {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> finished{0};
  {
    rpc::EventWorkers workers(3, [](uint64_t, uint32_t) {});
    ASSERT_EQ(workers.size(), 3u);
    for (int i = 0; i < 1000; ++i) {
      workers.Submit([&] {
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
        ++finished;
      });
    }
  }  // Stop runs what is queued
  EXPECT_EQ(finished, 1000);
  // At most three, not exactly three: a quick worker may take the tasks before another gets one.
  EXPECT_LE(threads.size(), 3u);
}

// A task may wait for one submitted after it (a call and the next request of
// its connection) as long as the chain fits in the workers.
TEST(EventWorkersTest, TasksWaitingForLaterTasksFinishWhileTheyFit) {
  constexpr int kChain = 4;
  std::atomic<int> finished{0};
  rpc::EventWorkers workers(kChain, [](uint64_t, uint32_t) {});
  for (int round = 0; round < 3; ++round) {
    std::vector<std::promise<void>> links(kChain);
    for (int i = 0; i < kChain; ++i) {
      workers.Submit([&, i] {
        // With four tasks, 0 waits for 1, 1 for 2 and 2 for 3; task 3 waits for nothing and frees
        // the others back to 0. Up to four threads are therefore held at once, which is why the
        // pool has kChain workers.
        if (i + 1 < kChain) links[i + 1].get_future().wait();
        links[i].set_value();
        ++finished;
      });
    }
    // Link 0 is set last, so a round ends before its promises go away.
    links[0].get_future().wait();
  }
  workers.Stop();
  EXPECT_EQ(finished, 3 * kChain);
}

TEST(EventWorkersTest, ReportsSocketEventsUnderTheirIds) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  std::promise<uint32_t> input;
  // The byte is never read, so the event may be reported again, and a second set_value would
  // throw.
  std::once_flag once;
  rpc::EventWorkers workers(2, [&](uint64_t id, uint32_t events) {
    if (id == 42 && (events & EPOLLIN)) std::call_once(once, [&] { input.set_value(events); });
  });
  std::string error;
  ASSERT_TRUE(workers.Watch(pair[0], 42, error)) << error;
  ASSERT_EQ(::write(pair[1], "x", 1), 1);
  auto future = input.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(future.get() & EPOLLIN, 0u);
  // epoll_ctl refuses descriptor -1, and the error text must name the call that failed.
  EXPECT_FALSE(workers.Watch(-1, 7, error));
  EXPECT_NE(error.find("epoll_ctl"), std::string::npos);
  workers.Stop();
  ::close(pair[0]);
  ::close(pair[1]);
}

// Ids 0 and 2 fall to the same one of two workers: while that worker is held
// by the first socket's event, the second socket is served by the other.
TEST(EventWorkersTest, ASocketWhoseWorkerIsBusyIsServedByAnother) {
  int held_pair[2];
  int other_pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, held_pair), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, other_pair), 0);
  // Declared before the pool, so they outlive the threads whose handler uses them.
  std::promise<void> holding;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> served;
  std::once_flag hold_once;
  std::once_flag serve_once;
  rpc::EventWorkers workers(2, [&](uint64_t id, uint32_t) {
    if (id == 0) {
      std::call_once(hold_once, [&] {
        holding.set_value();
        released.wait();
      });
    } else if (id == 2) {
      std::call_once(serve_once, [&] { served.set_value(); });
    }
  });
  std::string error;
  ASSERT_TRUE(workers.Watch(held_pair[0], 0, error)) << error;
  ASSERT_TRUE(workers.Watch(other_pair[0], 2, error)) << error;
  ASSERT_EQ(::write(held_pair[1], "x", 1), 1);
  // The second byte is written only after the first handler is known to hold its worker; otherwise
  // that worker could still be free to serve both.
  ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(::write(other_pair[1], "y", 1), 1);
  EXPECT_EQ(served.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Must come before Stop, which waits for work in progress.
  release.set_value();
  workers.Stop();
  for (int fd : {held_pair[0], held_pair[1], other_pair[0], other_pair[1]}) ::close(fd);
}

// Stopping reaches every worker, whichever set the wake-up lands in.
TEST(EventWorkersTest, StopEndsIdleAndBusyWorkers) {
  // One worker has to run the three tasks in turn, while 4 and 16 leave at least 1 and 13 workers
  // without a task.
  for (size_t count : {1u, 4u, 16u}) {
    std::atomic<int> finished{0};
    rpc::EventWorkers workers(count, [](uint64_t, uint32_t) {});
    for (int i = 0; i < 3; ++i) {
      workers.Submit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++finished;
      });
    }
    workers.Stop();
    EXPECT_EQ(finished, 3) << count << " workers";
  }
}

}  // namespace
