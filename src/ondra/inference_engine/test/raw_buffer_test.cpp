/*
 * Follows one buffer through several growth steps and checks its capacity and contents along the
 * way.
 */
#include "ondra/inference_engine/raw_buffer.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

using HVF::RawBuffer;

TEST(RawBufferTest, GrowsWithHeadroomAndKeepsItsBytes) {
  RawBuffer buffer;
  EXPECT_TRUE(buffer.IsConsistent());
  EXPECT_EQ(buffer.data(), nullptr);

  ASSERT_TRUE(buffer.EnsureCapacityWithHeadroom(100));
  // An empty buffer has no headroom to add, so the request alone decides.
  EXPECT_EQ(buffer.capacity(), 100u);
  ASSERT_TRUE(buffer.SetSize(4));
  std::memcpy(buffer.data(), "abcd", 4);

  // Enough room already: nothing moves.
  const uint8_t* before = buffer.data();
  ASSERT_TRUE(buffer.EnsureCapacityWithHeadroom(80));
  EXPECT_EQ(buffer.data(), before);
  EXPECT_EQ(buffer.capacity(), 100u);

  // 1.5 x capacity when that is more than asked, else exactly what is asked.
  ASSERT_TRUE(buffer.EnsureCapacityWithHeadroom(120));
  // 100 + 50 = 150 is more than the 120 asked for; in the next step 150 + 75 = 225 loses to 1000.
  EXPECT_EQ(buffer.capacity(), 150u);
  EXPECT_EQ(std::memcmp(buffer.data(), "abcd", 4), 0);
  ASSERT_TRUE(buffer.EnsureCapacityWithHeadroom(1000));
  EXPECT_EQ(buffer.capacity(), 1000u);
  EXPECT_EQ(buffer.size(), 4u);
  EXPECT_TRUE(buffer.IsConsistent());

  // One past the capacity is refused, and the old size stays.
  EXPECT_FALSE(buffer.SetSize(1001));
  EXPECT_EQ(buffer.size(), 4u);
}

}  // namespace
