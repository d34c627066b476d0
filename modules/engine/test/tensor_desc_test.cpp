/*
 * Checks how TensorDesc maps a list of extents to the named members N, C, H, W and L and back
 * through GetDims. The number of extents picks a default layout, Init accepts an explicit one, and
 * a test may also overwrite the shape member directly to create a mismatch. Failures differ by
 * rank: some throw, others return false or an empty list, and the tests pair the outcome with the
 * log lines it leaves.
 */
#include "tensor_desc.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine_test_support.h"

namespace qoral {
namespace kovis {
namespace {

using test::CapturedLog;
using test::ExpectRuntimeError;

class TensorDescTest : public ::testing::Test {
 protected:
  void SetUp() override { CapturedLog::Get().Clear(); }
};

// Holds a list of extents with the layout and members expected from it; a member the layout does
// not use is expected to be 1.
struct LayoutCase {
  std::vector<uint32_t> dims;
  TensorShape shape;
  uint32_t n, c, h, w, l;
};

TEST_F(TensorDescTest, ExtentCountChoosesLayoutAndGetDimsGivesListBack) {
  // The five-extent list is read as L, N, H, W, C, so {2, 4, 5, 6, 3} gives N = 4, C = 3, H = 5, W
  // = 6 and L = 2.
  const LayoutCase cases[] = {
      {{7}, TensorShape::kC, 1, 7, 1, 1, 1},
      {{2, 9}, TensorShape::kNC, 2, 9, 1, 1, 1},
      {{3, 112, 112}, TensorShape::kCHW, 1, 3, 112, 112, 1},
      {{1, 3, 640, 640}, TensorShape::kBCHW, 1, 3, 640, 640, 1},
      {{2, 4, 5, 6, 3}, TensorShape::kLNHWC, 4, 3, 5, 6, 2},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.dims.size());
    const TensorDesc desc("input", c.dims);
    EXPECT_EQ(desc.name, "input");
    EXPECT_EQ(desc.shape, c.shape);
    EXPECT_EQ(desc.nDim, c.dims.size());
    EXPECT_EQ(desc.N, c.n);
    EXPECT_EQ(desc.C, c.c);
    EXPECT_EQ(desc.H, c.h);
    EXPECT_EQ(desc.W, c.w);
    EXPECT_EQ(desc.L, c.l);
    EXPECT_EQ(desc.elementCount, c.n * c.c * c.h * c.w * c.l);
    EXPECT_EQ(desc.GetDims(), c.dims);
    EXPECT_EQ(desc.reserved[0], 0);
    EXPECT_EQ(desc.reserved[1], 2);
  }
  // 3 * 112 * 112 = 37632.
  EXPECT_EQ(TensorDesc("input", {3, 112, 112}).elementCount, 37632u);
}

TEST_F(TensorDescTest, ChannelLastLayoutsReorderTheList) {
  TensorDesc batch("input", {1, 3, 640, 640});
  // Assigning the shape leaves the stored extents alone and only changes the order in which
  // GetDims lists them, so C = 3 moves from second place to last.
  batch.shape = TensorShape::kBHWC;
  EXPECT_EQ(batch.GetDims(), (std::vector<uint32_t>{1, 640, 640, 3}));

  // Starting with a single extent shows that Init replaces the old rank and layout as well as the
  // extents.
  TensorDesc image("image", {1});
  ASSERT_TRUE(image.Init("image", {4, 5, 3}, TensorShape::kHWC));
  EXPECT_EQ(image.H, 4u);
  EXPECT_EQ(image.W, 5u);
  EXPECT_EQ(image.C, 3u);
  EXPECT_EQ(image.GetDims(), (std::vector<uint32_t>{4, 5, 3}));
}

TEST_F(TensorDescTest, ExtentCountOutsideOneToFiveIsAnAssertion) {
  ExpectRuntimeError([] { TensorDesc("x", {1, 2, 3, 4, 5, 6}); }, "Assertion error.");
  EXPECT_TRUE(CapturedLog::Get().HasBoth("error", "Invalid dimension"));
  EXPECT_TRUE(CapturedLog::Get().HasBoth("error", "Assigned nDim 6 > 5"));

  // Both failures log "Invalid dimension", so without this the line from the six-extent case would
  // satisfy the check for the empty list.
  CapturedLog::Get().Clear();
  ExpectRuntimeError([] { TensorDesc("x", {}); }, "Assertion error.");
  EXPECT_TRUE(CapturedLog::Get().HasBoth("error", "Invalid dimension"));
  EXPECT_TRUE(CapturedLog::Get().HasBoth("error", "Empty dimension is not valid"));
}

TEST_F(TensorDescTest, LayoutThatDoesNotFitOneOrTwoExtentsThrows) {
  // The descriptor is built with a valid list first, so the exceptions below can only come from
  // Init.
  TensorDesc desc("x", {3});
  ExpectRuntimeError([&] { desc.Init("x", {3}, TensorShape::kNC); }, "Assertion error.");
  EXPECT_TRUE(CapturedLog::Get().HasBoth("error", "nDim = 1, shape should be C"));
  ExpectRuntimeError([&] { desc.Init("x", {3, 4}, TensorShape::kCHW); }, "Assertion error.");
  EXPECT_TRUE(CapturedLog::Get().HasBoth("error", "nDim = 2, shape should be NC"));
}

TEST_F(TensorDescTest, LayoutThatDoesNotFitThreeToFiveExtentsLeavesExtentsAtOne) {
  struct Case {
    std::vector<uint32_t> dims;
    TensorShape shape;
    const char* message;
  };
  const Case cases[] = {
      {{3, 4, 5}, TensorShape::kBCHW, "nDim = 3, shape should be CHW, HWC"},
      {{2, 3, 4, 5}, TensorShape::kCHW, "nDim = 4, shape should be BCHW, BHWC"},
      {{2, 3, 4, 5, 6}, TensorShape::kBHWC, "nDim = 5, shape should be LNHWC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // C starts at 9, so a product of 1 afterwards proves that the old extent was reset.
    TensorDesc desc("x", {9});
    EXPECT_FALSE(desc.Init("x", c.dims, c.shape));
    EXPECT_TRUE(CapturedLog::Get().HasBoth("error", c.message));
    // The rank already takes the new count although Init failed, so nDim and the extents no longer
    // describe the same tensor; callers have to look at the returned false.
    EXPECT_EQ(desc.nDim, c.dims.size());
    EXPECT_EQ(desc.N * desc.C * desc.H * desc.W * desc.L, 1u);
    EXPECT_EQ(desc.elementCount, 1u);
  }
}

TEST_F(TensorDescTest, GetDimsWithLayoutThatDoesNotFit) {
  TensorDesc three("x", {3, 4, 5});
  // The extents remain valid here; only the layout no longer fits the rank. Ranks 3 and 4 answer
  // with an empty list and an error line, whereas ranks 5 and 2 below throw.
  three.shape = TensorShape::kBCHW;
  EXPECT_TRUE(three.GetDims().empty());
  EXPECT_TRUE(CapturedLog::Get().HasBoth("error", "nDim = 3, shape should be CHW, HWC"));

  TensorDesc four("x", {2, 3, 4, 5});
  four.shape = TensorShape::kHWC;
  EXPECT_TRUE(four.GetDims().empty());
  EXPECT_TRUE(CapturedLog::Get().HasBoth("error", "nDim = 4, shape should be BCHW, BHWC"));

  TensorDesc five("x", {1, 2, 3, 4, 5});
  five.shape = TensorShape::kBCHW;
  ExpectRuntimeError([&] { five.GetDims(); }, "Not implemented yet.");
  EXPECT_TRUE(CapturedLog::Get().HasBoth("info", "GetDims: Not implemented yet."));

  TensorDesc two("x", {2, 3});
  two.shape = TensorShape::kC;
  ExpectRuntimeError([&] { two.GetDims(); }, "Not implemented yet.");
}

}  // namespace
}  // namespace kovis
}  // namespace qoral
