/*
 * Checks the small float helpers: rounding, vector norm, clamping and array copy, with attention
 * to negative, empty and very large input.
 */
#include "ondra/common/math_utils.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Negative values tell truncation from floor: -2.7 must give -2, not -3.
TEST(MathUtilsTest, RoundTowardZeroDropsTheFraction) {
  const std::vector<std::pair<float, float>> cases = {
      {2.7f, 2.0f}, {-2.7f, -2.0f}, {0.4f, 0.0f}, {-0.4f, 0.0f}, {5.0f, 5.0f}, {-5.0f, -5.0f}};
  for (const auto& [in, out] : cases) EXPECT_EQ(HVF::RoundTowardZero(in), out) << in;
}

TEST(MathUtilsTest, L2NormAndClampAndCopy) {
  const std::vector<float> values = {3.0f, 4.0f, 12.0f};
  // 9 + 16 + 144 is 169, whose root is 13.
  EXPECT_FLOAT_EQ(HVF::L2Norm(values.data(), 3), 13.0f);
  EXPECT_EQ(HVF::L2Norm(values.data(), 0), 0.0f);
  // Squares beyond float range still give the right norm.
  const std::vector<float> large = {3e30f, 4e30f};
  EXPECT_FLOAT_EQ(HVF::L2Norm(large.data(), 2), 5e30f);

  EXPECT_EQ(HVF::Clamp(5.0f, -1.0f, 1.0f), 1.0f);
  EXPECT_EQ(HVF::Clamp(-5.0f, -1.0f, 1.0f), -1.0f);
  EXPECT_EQ(HVF::Clamp(0.25f, -1.0f, 1.0f), 0.25f);

  std::vector<float> copy(3, 0.0f);
  HVF::CopyFloatArray(copy.data(), values.data(), 3);
  EXPECT_EQ(copy, values);
  // A count of zero must be accepted even with null pointers.
  HVF::CopyFloatArray(nullptr, nullptr, 0);
}

}  // namespace
