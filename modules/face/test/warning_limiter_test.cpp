#include "warning_limiter.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qoral::kovis::WarningLimiter;

TEST(WarningLimiterTest, OnePerIntervalAndReportsHeldBackRepeats) {
  WarningLimiter limiter(5000);
  struct Step {
    uint64_t time;
    std::optional<uint64_t> expected;
  };
  const std::vector<Step> steps = {
      {1000, 0u},                                  // first ever
      {1000, std::nullopt},                        // same time
      {3000, std::nullopt}, {5999, std::nullopt},  // 4999 ms later
      {6000, 3u},                                  // exactly the interval: passes, three held back
      {6001, std::nullopt}, {20000, 1u},          {30000, 0u},  // nothing held back since
  };
  for (const Step& step : steps) {
    EXPECT_EQ(limiter.Pass(step.time), step.expected) << "at " << step.time;
  }
}

TEST(WarningLimiterTest, EarlierTimeThanLastPasses) {
  WarningLimiter limiter(5000);
  ASSERT_EQ(limiter.Pass(100000), 0u);
  EXPECT_EQ(limiter.Pass(100001), std::nullopt);
  // A restarted clock must not silence the warning for a long time.
  EXPECT_EQ(limiter.Pass(10), 1u);
  EXPECT_EQ(limiter.Pass(11), std::nullopt);
}

TEST(WarningLimiterTest, TimeZeroCountsAsARealTime) {
  WarningLimiter limiter(5000);
  EXPECT_EQ(limiter.Pass(0), 0u);
  EXPECT_EQ(limiter.Pass(4999), std::nullopt);
  EXPECT_EQ(limiter.Pass(5000), 1u);
}

TEST(WarningLimiterTest, ThreadsSharingOneTimeLetExactlyOneThrough) {
  WarningLimiter limiter(5000);
  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 250;
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int call = 0; call < kCallsPerThread; ++call) {
        if (limiter.Pass(42)) passed.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(passed.load(), 1);
  // Every other call was counted and is reported with the next warning.
  EXPECT_EQ(limiter.Pass(5042), static_cast<uint64_t>(kThreads * kCallsPerThread - 1));
}

}  // namespace
