#include "rpc/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

// A call may wait for a call submitted after it (a slow engine call and the
// next request of the connection): every task must start without waiting for
// another to finish.
TEST(WorkerPoolTest, TasksNeverWaitForEachOtherToStart) {
  std::atomic<int> finished{0};
  {
    rpc::WorkerPool pool(/*max_idle=*/1);
    for (int round = 0; round < 3; ++round) {
      constexpr int kChain = 20;
      std::vector<std::promise<void>> links(kChain);
      // Task i waits for task i + 1, which is submitted after it.
      for (int i = 0; i < kChain; ++i) {
        pool.Submit([&, i] {
          if (i + 1 < kChain) links[i + 1].get_future().wait();
          links[i].set_value();
          ++finished;
        });
      }
      links[0].get_future().wait();
    }
  }
  EXPECT_EQ(finished, 60);
}

}  // namespace
