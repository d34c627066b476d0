// Every distance road this build carries and this CPU runs, against a double-precision
// reference; roads the CPU cannot run are skipped with a message.
#include "l2_distance.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "tovra/l2_float_space.h"

namespace halvex {
namespace tovra {
namespace {

constexpr size_t kL2LongestLength = 2048;
constexpr size_t kL2LineFloats = 16;  // one 64-byte cache line

// Room for the longest array at any float offset within a cache line.
struct alignas(64) L2Buffer {
  float values[kL2LongestLength + 2 * kL2LineFloats];
};

double L2Reference(const float* a, const float* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double difference = static_cast<double>(a[i]) - b[i];
    sum += difference * difference;
  }
  return sum;
}

// NaN everywhere but [offset, offset + n), which `fill` writes: a road that reads outside its
// arrays answers NaN.
template <class Fill>
float* L2Fenced(L2Buffer* buffer, size_t offset, size_t n, Fill fill) {
  for (float& value : buffer->values) value = std::numeric_limits<float>::quiet_NaN();
  float* start = buffer->values + offset;
  for (size_t i = 0; i < n; ++i) start[i] = fill(i);
  return start;
}

class L2RoadTest : public ::testing::TestWithParam<L2Road> {
 protected:
  void SetUp() override {
    distance_ = L2FunctionFor(GetParam());
    if (distance_ == nullptr) {
      GTEST_SKIP() << "the " << L2RoadName(GetParam())
                   << " road is not in this build or this CPU cannot run it";
    }
  }

  L2Function distance_ = nullptr;
};

TEST_P(L2RoadTest, EveryLengthAtUnalignedAddresses) {
  auto a = std::make_unique<L2Buffer>();
  auto b = std::make_unique<L2Buffer>();
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (size_t n = 1; n <= kL2LongestLength; ++n) {
    SCOPED_TRACE("n = " + std::to_string(n));
    // The two arrays sit at different offsets, each of them unaligned for most lengths.
    const size_t offsetA = n % kL2LineFloats + 1;
    const size_t offsetB = (n * 7 + 3) % kL2LineFloats + 1;

    const float* x = L2Fenced(a.get(), offsetA, n, [&](size_t) { return value(random); });
    const float* y = L2Fenced(b.get(), offsetB, n, [&](size_t) { return value(random); });
    const double reference = L2Reference(x, y, n);
    // n non-negative terms added in any order, each rounded at most twice before: within
    // (n + 2) units in the last place of float, with some room for second-order terms.
    ASSERT_NEAR(distance_(x, y, n), reference, (n + 4) * std::ldexp(reference, -24));

    // Differences of one: exactly n in any order, so a skipped or repeated element shows.
    const float* ones = L2Fenced(a.get(), offsetA, n, [](size_t) { return 1.0f; });
    const float* zeros = L2Fenced(b.get(), offsetB, n, [](size_t) { return 0.0f; });
    ASSERT_EQ(distance_(ones, zeros, n), static_cast<float>(n));
  }
  EXPECT_EQ(distance_(a->values, b->values, 0), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Roads, L2RoadTest,
                         ::testing::Values(L2Road::kPlain, L2Road::kSse2, L2Road::kAvx2,
                                           L2Road::kAvx512, L2Road::kNeon),
                         [](const ::testing::TestParamInfo<L2Road>& info) {
                           std::string name = L2RoadName(info.param);
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(L2DistanceTest, FastestRoadRunsHereAndServesTheGraph) {
  const L2Road fastest = FastestL2Road();
  ASSERT_NE(L2FunctionFor(fastest), nullptr) << L2RoadName(fastest);
  EXPECT_EQ(FastestL2Function(), L2FunctionFor(fastest));
  std::cout << "fastest distance road: " << L2RoadName(fastest) << "\n";

  // hnswlib takes the vector length from the space's distance parameter.
  L2FloatSpace space(3);
  EXPECT_EQ(space.get_data_size(), 3 * sizeof(float));
  EXPECT_EQ(*static_cast<const size_t*>(space.get_dist_func_param()), 3u);
  const float x[3] = {1, 2, 3}, y[3] = {0, 4, 3};
  EXPECT_EQ(space.get_dist_func()(x, y, space.get_dist_func_param()), 5.0f);
  EXPECT_EQ(L2Squared(x, y, 3), 5.0f);
}

}  // namespace
}  // namespace tovra
}  // namespace halvex
