// The budget the server holds its clients' memory to: each connection's own
// allowance, the pool shared beyond it, and the connections held back until
// the pool has room for them.
#include "rpc/memory_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(MemoryBudgetTest, ConnectionsDrawOnThePoolBeyondTheirAllowanceAndHogsOnlyOnHalfOfIt) {
  rpc::MemoryBudget budget(100, 1000);
  struct Step {
    const char* what;
    size_t held, more;
    bool taken;
    size_t used_after;
  };
  const std::vector<Step> steps = {
      {"within the allowance", 0, 100, true, 0},
      {"one byte beyond it", 100, 1, true, 1},
      {"the open half of the pool", 101, 499, true, 500},
      {"beyond the open half and its share of the other", 600, 1, false, 500},
      {"another within its share of the reserved half", 100, 200, true, 700},
      {"a third beyond its share", 100, 300, false, 700},
      {"still within its own allowance", 0, 100, true, 700},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(budget.Fits(step.held, step.more), step.taken);
    EXPECT_EQ(budget.Take(step.held, step.more), step.taken);
    EXPECT_EQ(budget.pool_used(), step.used_after);
  }
  EXPECT_TRUE(budget.Over(600)) << "the one holding most reads nothing more";
  EXPECT_FALSE(budget.Over(300)) << "within its share";
  EXPECT_FALSE(budget.Over(100)) << "within its allowance, never";
  EXPECT_FALSE(budget.Change(300, 100)) << "nobody held back: nobody to wake";
  EXPECT_EQ(budget.pool_used(), 500u);
  EXPECT_FALSE(budget.Change(100, 400)) << "given unasked: counted whatever it takes";
  EXPECT_EQ(budget.pool_used(), 800u);
}

TEST(MemoryBudgetTest, ConnectionsHeldBackAreWokenOnceThePoolHasRoomForOne) {
  rpc::MemoryBudget budget(0, 1000);
  ASSERT_TRUE(budget.Take(0, 400));
  EXPECT_FALSE(budget.HoldBack(1, 0, 50)) << "fits now: not held back";
  ASSERT_TRUE(budget.Take(0, 100));
  EXPECT_TRUE(budget.HoldBack(2, 0, 300));  // fits at a use of 200
  EXPECT_TRUE(budget.HoldBack(3, 0, 450));  // fits at 50
  EXPECT_FALSE(budget.Change(400, 250)) << "200 is not reached";
  EXPECT_TRUE(budget.Change(250, 100)) << "the first of them fits";
  EXPECT_EQ(budget.Release(), (std::vector<uint64_t>{2, 3}))
      << "the one that fitted was never held";
  EXPECT_FALSE(budget.Change(100, 0)) << "released: nobody left to wake";
  EXPECT_TRUE(budget.Release().empty());
  // More than the whole pool fits an empty pool only, and is never refused
  // for good.
  EXPECT_FALSE(budget.Take(0, 1500)) << "the pool is in use";
  budget.Change(100, 0);
  ASSERT_EQ(budget.pool_used(), 0u);
  EXPECT_TRUE(budget.Take(0, 1500));
  EXPECT_FALSE(budget.Take(0, 1)) << "the pool is spent";
  EXPECT_TRUE(budget.HoldBack(4, 0, 1500));
  EXPECT_TRUE(budget.Change(1500, 0));
  EXPECT_EQ(budget.Release(), (std::vector<uint64_t>{4}));
}

}  // namespace
