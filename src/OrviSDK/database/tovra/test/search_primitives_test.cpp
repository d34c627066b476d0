/*
 * Checks three building blocks of the search code: the neighbour queue, the scope timer and the
 * task queue. Ownership is tested through UseCount, which must rise when an object is handed over
 * and fall back once its holder lets go. The timer is judged by the line it prints on release, so
 * stdout is captured around its whole lifetime.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "tovra/priority_queue.h"
#include "tovra/scope_timer.h"
#include "tovra/task_queue.h"

namespace halvex {
namespace {

// The second number is ten times the id, so id 2 carries 20 and a mix-up of the two would show.
SharedPtr<tovra::Neighbor> At(float dist, int64_t id = 0) {
  return SharedPtr<tovra::Neighbor>(new tovra::NeighborImp(id, id * 10, dist));
}

TEST(NeighborQueueTest, TopIsTheFarthestAndPopsGoNearer) {
  StandardPriorityQueue<> queue;
  queue.Push(At(0.3f));
  queue.Push(At(0.1f));
  const SharedPtr<tovra::Neighbor> kept = At(0.2f);
  queue.Push(kept);
  EXPECT_EQ(kept.UseCount(), 2) << "push keeps a share";
  EXPECT_FLOAT_EQ(queue.Top()->Dist(), 0.3f);
  const float expected[] = {0.3f, 0.2f, 0.1f};
  for (float dist : expected) {
    ASSERT_FALSE(queue.Empty());
    EXPECT_FLOAT_EQ(queue.Top()->Dist(), dist);
    queue.Pop();
  }
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(kept.UseCount(), 1) << "pop releases";
  EXPECT_THROW(queue.Top(), std::out_of_range);
  EXPECT_THROW(queue.Pop(), std::out_of_range);
}

TEST(NeighborQueueTest, EqualDistancesBothComeOut) {
  StandardPriorityQueue<> queue;
  queue.Push(At(0.5f, 1));
  queue.Push(At(0.5f, 2));
  std::set<int64_t> ids;
  // Top is read before Pop runs in the loop step; the set makes the order of the tied pair
  // irrelevant.
  for (; !queue.Empty(); queue.Pop()) ids.insert(queue.Top()->Id());
  EXPECT_EQ(ids, (std::set<int64_t>{1, 2}));
}

TEST(ScopeTimerTest, LogsWholeElapsedUnitsWhenReleased) {
  testing::internal::CaptureStdout();
  {
    SharedPtr<ScopeTimer<>> timer(new ScopeTimer<>("Seek", 652, "milliseconds"));
    std::this_thread::sleep_for(std::chrono::microseconds(1500));
    EXPECT_GE(timer->Elapsed(), 1);
  }
  const std::string output = testing::internal::GetCapturedStdout();
  // A loaded machine may sleep longer: only the form and the lower bound are fixed.
  EXPECT_TRUE(testing::internal::RE::FullMatch(
      output,
      "\\[DEBUG\\]\\[tovra\\]\\[Seek:652\\] This scope spent [1-9][0-9]* milliseconds\\.\n"))
      << output;
}

TEST(TaskQueueTest, DestroyingAnUnusedQueueReturnsAndDropsItsForceShare) {
  SharedPtr<TaskForce> force(new TaskForce());
  { TaskQueue queue(force); }
  EXPECT_EQ(force.UseCount(), 1);
}

}  // namespace
}  // namespace halvex
