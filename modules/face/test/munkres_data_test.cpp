/*
 * Tests the assignment solver, which pairs rows with columns at the smallest total cost. Random
 * matrices of small shapes are checked against an exhaustive search, and fixed matrices against
 * known pairs. Further tests cover empty sides, when the cost callback runs, repeated solving and
 * non-finite costs. Most go through a helper that builds a solver from a matrix and solves it
 * once.
 */
#include "munkres_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <ostream>
#include <random>
#include <set>
#include <vector>

namespace {

using zelface::munkdetail::MunkresData;
using Matrix = std::vector<std::vector<float>>;
using Assignment = MunkresData<float>::Assignment;

// The column count is passed separately from the matrix, and the callback reads the matrix by
// reference while the solver is in use.
Assignment Solve(const Matrix& m, uint32_t cols) {
  const auto rows = static_cast<uint32_t>(m.size());
  MunkresData<float> solver(rows, cols, [&](uint32_t r, uint32_t c) { return m[r][c]; });
  return solver.solve();
}

double TotalCost(const Matrix& m, const Assignment& pairs) {
  double total = 0;
  for (const auto& [r, c] : pairs) total += m[r][c];
  return total;
}

// Smallest total over every way of pairing min(rows, cols) rows with distinct columns.
double BruteForceMinimum(const Matrix& m, uint32_t cols) {
  // The search tries all n! orders of the longer side, at most 720 for the 6 x 6 limit used here;
  // larger shapes would soon become too slow.
  const auto rows = static_cast<uint32_t>(m.size());
  const uint32_t n = std::max(rows, cols);
  std::vector<uint32_t> perm(n);
  // next_permutation stops after the last order in sorted sequence, so starting from ascending
  // values is what makes it visit every one.
  std::iota(perm.begin(), perm.end(), 0u);
  double best = std::numeric_limits<double>::infinity();
  do {
    double total = 0;
    for (uint32_t r = 0; r < rows; ++r) {
      // With more rows than columns, some rows draw a column that does not exist and add nothing.
      // For costs 9, 2 and 5 in a single column, one row pays in each order and the minimum is 2.
      if (perm[r] < cols) total += m[r][perm[r]];
    }
    best = std::min(best, total);
  } while (std::next_permutation(perm.begin(), perm.end()));
  return best;
}

// Checks the shape of a result, not its cost: as many pairs as the shorter side, indices in range,
// no row or column used twice, and pairs in ascending row order. A wrong count ends only this
// function, and the calling test continues.
void ExpectValidAssignment(const Assignment& pairs, uint32_t rows, uint32_t cols) {
  ASSERT_EQ(pairs.size(), std::min(rows, cols));
  std::set<uint32_t> usedRows;
  std::set<uint32_t> usedCols;
  for (const auto& [r, c] : pairs) {
    EXPECT_LT(r, rows);
    EXPECT_LT(c, cols);
    usedRows.insert(r);
    usedCols.insert(c);
  }
  EXPECT_EQ(usedRows.size(), pairs.size()) << "a row is assigned twice";
  EXPECT_EQ(usedCols.size(), pairs.size()) << "a column is assigned twice";
  EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end()));
}

// The value range and rounding of one family of random matrices; the name becomes part of the test
// name.
struct RandomCase {
  const char* name;
  bool integerCosts;  // small integer costs make ties frequent
  float low;
  float high;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const RandomCase& tc, std::ostream* os) { *os << tc.name; }

class MunkresRandomTest : public ::testing::TestWithParam<RandomCase> {};

TEST_P(MunkresRandomTest, MatchesBruteForceOnEveryShapeUpToSix) {
  const RandomCase& tc = GetParam();
  // The fixed seed gives the generator the same sequence on each run, so a failure can be
  // repeated.
  std::mt19937 rng(20261216);
  std::uniform_real_distribution<float> uniform(tc.low, tc.high);
  for (uint32_t rows = 1; rows <= 6; ++rows) {
    for (uint32_t cols = 1; cols <= 6; ++cols) {
      // 36 shapes with 15 trials each make 540 matrices per cost family.
      for (int trial = 0; trial < 15; ++trial) {
        Matrix m(rows, std::vector<float>(cols));
        for (auto& row : m) {
          for (auto& v : row) v = tc.integerCosts ? std::round(uniform(rng)) : uniform(rng);
        }
        const Assignment pairs = Solve(m, cols);
        SCOPED_TRACE(testing::Message() << rows << "x" << cols << " trial " << trial);
        ExpectValidAssignment(pairs, rows, cols);
        // Totals are compared instead of pairs because ties allow several optimal assignments. The
        // tolerance absorbs float rounding inside the solver.
        EXPECT_NEAR(TotalCost(m, pairs), BruteForceMinimum(m, cols), 1e-3);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Costs, MunkresRandomTest,
                         ::testing::Values(RandomCase{"SmallIntegersWithTies", true, 0.f, 3.f},
                                           RandomCase{"NegativeIntegersWithTies", true, -4.f, 0.f},
                                           RandomCase{"MixedSignFloats", false, -2.f, 2.f},
                                           RandomCase{"NegatedSimilarities", false, -2.f, 0.f}),
                         [](const testing::TestParamInfo<RandomCase>& info) {
                           return info.param.name;
                         });

// The column count stands beside the matrix because the solving helper takes it as its own
// argument. Expected pairs are listed in ascending row order, since the comparison is exact.
struct FixedCase {
  const char* name;
  Matrix costs;
  uint32_t cols;
  Assignment expected;
};

void PrintTo(const FixedCase& tc, std::ostream* os) { *os << tc.name; }

class MunkresFixedTest : public ::testing::TestWithParam<FixedCase> {};

TEST_P(MunkresFixedTest, ReturnsExpectedPairs) {
  const FixedCase& tc = GetParam();
  EXPECT_EQ(Solve(tc.costs, tc.cols), tc.expected);
}

// These cases also pin which pairs win a tie: equal costs must give the diagonal. In the greedy
// case, taking 1 first forces 100 for a total of 101, while the expected pairs cost 2 + 1 = 3. In
// the last case the expected total is -1.5 - 1.8 - 1.2 = -4.5, just ahead of the -4.45 reached by
// starting from the single best entry, -1.9.
INSTANTIATE_TEST_SUITE_P(
    Cases, MunkresFixedTest,
    ::testing::Values(
        FixedCase{"SingleCell", {{42.5f}}, 1, {{0, 0}}},
        FixedCase{"SingleNegativeCell", {{-7.f}}, 1, {{0, 0}}},
        FixedCase{
            "AllEqualSquareTakesDiagonal", Matrix(3, {1.f, 1.f, 1.f}), 3, {{0, 0}, {1, 1}, {2, 2}}},
        FixedCase{
            "AllEqualWideTakesDiagonal", Matrix(2, {5.f, 5.f, 5.f, 5.f}), 4, {{0, 0}, {1, 1}}},
        FixedCase{"AllEqualTallTakesDiagonal", Matrix(4, {0.f, 0.f}), 2, {{0, 0}, {1, 1}}},
        // Greedy row-by-row choice (row 0 takes column 0) is not optimal here.
        FixedCase{"GreedyIsWrong", {{1.f, 2.f}, {1.f, 100.f}}, 2, {{0, 1}, {1, 0}}},
        // Extra rows fall on padding columns; the cheaper rows win the real column.
        FixedCase{"MoreRowsThanColumns", {{9.f}, {2.f}, {5.f}}, 1, {{1, 0}}},
        FixedCase{"MoreColumnsThanRows", {{4.f, 1.f, 3.f}}, 3, {{0, 1}}},
        // Negated similarities: the pairing with the largest summed similarity.
        FixedCase{"NegatedSimilarities",
                  {{-1.9f, -1.5f, 0.f}, {-1.8f, 0.f, -1.3f}, {0.f, -1.25f, -1.2f}},
                  3,
                  {{0, 1}, {1, 0}, {2, 2}}}),
    [](const testing::TestParamInfo<FixedCase>& info) { return info.param.name; });

// The callback would return 1 for any cell, so an empty result comes from the missing side and not
// from the costs.
TEST(MunkresDataTest, EmptySidesGiveNoPairs) {
  EXPECT_TRUE(MunkresData<float>(0, 0, [](uint32_t, uint32_t) { return 1.f; }).solve().empty());
  EXPECT_TRUE(MunkresData<float>(0, 3, [](uint32_t, uint32_t) { return 1.f; }).solve().empty());
  EXPECT_TRUE(MunkresData<float>(3, 0, [](uint32_t, uint32_t) { return 1.f; }).solve().empty());
}

// The calls are compared before solve() runs, which shows that the constructor reads all the
// costs. The count afterwards shows that solving does not call back again, so a callback need not
// stay valid for new reads after construction.
TEST(MunkresDataTest, EvaluatesCostOncePerCellInRowMajorOrder) {
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  MunkresData<float> solver(2, 3, [&](uint32_t r, uint32_t c) {
    calls.emplace_back(r, c);
    return static_cast<float>(r + c);
  });
  const std::vector<std::pair<uint32_t, uint32_t>> expected{{0, 0}, {0, 1}, {0, 2},
                                                            {1, 0}, {1, 1}, {1, 2}};
  EXPECT_EQ(calls, expected);
  solver.solve();
  EXPECT_EQ(calls.size(), expected.size());
}

// Solving must not leave state behind that changes a later answer. Here the three costs of 1 lie
// in different rows and columns, so the best total is 3 and only one assignment reaches it.
TEST(MunkresDataTest, SecondSolveReturnsTheSamePairs) {
  const Matrix m{{3.f, 1.f, 2.f}, {1.f, 3.f, 3.f}, {2.f, 2.f, 1.f}};
  MunkresData<float> solver(3, 3, [&](uint32_t r, uint32_t c) { return m[r][c]; });
  const Assignment first = solver.solve();
  EXPECT_EQ(first, (Assignment{{0, 1}, {1, 0}, {2, 2}}));
  EXPECT_EQ(solver.solve(), first);
}

// No optimum is defined for such costs, so only termination, index ranges and distinct columns are
// checked, not the number of pairs or their total.
TEST(MunkresDataTest, NonFiniteCostsWarnAndStillTerminate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Matrix> inputs{
      Matrix(3, {nan, nan, nan}),
      {{inf, inf}, {inf, inf}},
      {{-inf, 1.f}, {2.f, nan}},
      {{1.f, nan, 3.f}, {nan, 2.f, inf}},
  };
  for (const Matrix& m : inputs) {
    const auto rows = static_cast<uint32_t>(m.size());
    const auto cols = static_cast<uint32_t>(m[0].size());
    // Capturing starts before the solver is built, so output from both construction and solving is
    // included. The exact match allows one warning per matrix, even when all nine cells are NaN.
    testing::internal::CaptureStderr();
    const Assignment pairs = Solve(m, cols);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "precondition failed: non-finite edge cost\n");
    std::set<uint32_t> usedCols;
    for (const auto& [r, c] : pairs) {
      EXPECT_LT(r, rows);
      EXPECT_LT(c, cols);
      // insert() reports false in second when the column was already taken by an earlier pair.
      EXPECT_TRUE(usedCols.insert(c).second);
    }
  }
}

TEST(MunkresDataTest, FiniteCostsPrintNoWarning) {
  testing::internal::CaptureStderr();
  // Very large and very small magnitudes are still finite, so they must not set off the warning.
  Solve({{1e30f, -1e30f}, {0.f, 1e-30f}}, 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
