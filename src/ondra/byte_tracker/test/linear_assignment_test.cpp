/*
 * Checks the rectangular assignment functions and the dense solver below them, in two ways. Tables
 * of small matrices pin exact results, including which of several equal-cost assignments comes out
 * and what is written to standard output. Seeded random matrices are solved and their total is
 * compared with a brute-force optimum; there the total counts and not the pairs, since ties allow
 * several optimal answers. Helpers draw the matrices, enumerate the possible assignments and check
 * that rows and columns are used consistently.
 */
#include "ondra/byte_tracker/linear_assignment.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ondra/byte_tracker/dense_lap_solver.h"

namespace {

using HVF::CostMatrix;
using AssignmentMatches = std::vector<std::pair<int, int>>;

constexpr float kAssignmentTestNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kAssignmentTestInf = std::numeric_limits<float>::infinity();

struct AssignmentCase {
  std::string name;
  CostMatrix cost;
  // The counts are given beside the matrix because an empty matrix has no size of its own: three
  // tracks without detections is {} with 3 and 0. LinearAssignment reads them only in that case.
  int rows;
  int columns;
  float limit;
  // Compared as whole vectors, so the pairs must be listed in ascending row order and the
  // unmatched indices in ascending order.
  AssignmentMatches matches;
  std::vector<int> unmatched_rows;
  std::vector<int> unmatched_columns;
};

TEST(LinearAssignmentTest, CasesUnderACostLimit) {
  // At a limit of 0.8 each unmatched row or column costs 0.4, so a lone pair competes with 0.8. In
  // "smaller total" the crossed pairs cost 0.6 + 0.1 = 0.7 against 0.2 + 0.9 = 1.1 for the
  // straight ones and 0.2 + 0.8 = 1.0 for (0, 0) alone. The tie cases pin the solver's scan order:
  // either choice has the same total, so a changed comparison there shows up here first. A NaN
  // limit counts as none because the test for being below 2^63 is false for it.
  const std::vector<AssignmentCase> cases = {
      {"three tracks, no detections", {}, 3, 0, 0.8f, {}, {0, 1, 2}, {}},
      {"no tracks, two detections", {}, 0, 2, 0.8f, {}, {}, {0, 1}},
      {"below the limit", {{0.79f}}, 1, 1, 0.8f, {{0, 0}}, {}, {}},
      {"above the limit", {{0.81f}}, 1, 1, 0.8f, {}, {0}, {0}},
      {"at the limit the real pair wins", {{0.8f}}, 1, 1, 0.8f, {{0, 0}}, {}, {}},
      {"smaller total", {{0.2f, 0.6f}, {0.1f, 0.9f}}, 2, 2, 0.8f, {{0, 1}, {1, 0}}, {}, {}},
      {"tie along a row", {{0.3f, 0.3f, 0.9f}}, 1, 3, 0.8f, {{0, 1}}, {}, {0, 2}},
      {"tie along a column", {{0.3f}, {0.3f}}, 2, 1, 0.8f, {{0, 0}}, {1}, {}},
      {"rows without columns", {{}, {}}, 2, 0, 0.8f, {}, {0, 1}, {}},
      {"not a number is never matched",
       {{kAssignmentTestNaN, 0.9f}, {0.1f, 0.2f}},
       2,
       2,
       0.8f,
       {{1, 0}},
       {0},
       {1}},
      {"infinities are never matched",
       {{kAssignmentTestInf, -kAssignmentTestInf}, {-kAssignmentTestInf, kAssignmentTestInf}},
       2,
       2,
       0.8f,
       {},
       {0, 1},
       {0, 1}},
      {"a limit of minus infinity matches nothing",
       {{-5.0f}},
       1,
       1,
       -kAssignmentTestInf,
       {},
       {0},
       {0}},
      {"no limit takes every pair it can",
       {{5.0f, 9.0f}, {1.0f, 2.0f}},
       2,
       2,
       kAssignmentTestInf,
       {{0, 0}, {1, 1}},
       {},
       {}},
      {"no limit with a NaN limit too",
       {{5.0f, 9.0f, 7.0f}},
       1,
       3,
       kAssignmentTestNaN,
       {{0, 0}},
       {},
       {1, 2}},
  };
  for (const AssignmentCase& c : cases) {
    // The outputs start with junk so that a result appended to old contents fails. The cases with
    // an empty matrix return early, and they too must clear all three.
    AssignmentMatches matches = {{7, 7}};
    std::vector<int> unmatched_rows = {7};
    std::vector<int> unmatched_columns = {7};
    HVF::LinearAssignment(c.cost, c.rows, c.columns, c.limit, &matches, &unmatched_rows,
                          &unmatched_columns);
    EXPECT_EQ(matches, c.matches) << c.name;
    EXPECT_EQ(unmatched_rows, c.unmatched_rows) << c.name;
    EXPECT_EQ(unmatched_columns, c.unmatched_columns) << c.name;
  }
}

// Runs SolveAssignment with the cost sum switched on and returns what it printed, so that the
// message can be checked together with the result.
std::string SolveCapturingStdout(const CostMatrix& cost, bool extend, float limit,
                                 std::vector<int>* x, std::vector<int>* y, double* total) {
  // Only one capture of stdout can be active at a time in googletest, so each one is ended before
  // this function returns.
  testing::internal::CaptureStdout();
  *total = HVF::SolveAssignment(cost, x, y, extend, limit, true);
  return testing::internal::GetCapturedStdout();
}

TEST(SolveAssignmentTest, SquareMatrixWithoutExtensionOrLimitIsSolvedAsItIs) {
  std::vector<int> x;
  std::vector<int> y;
  double total = 0;
  // The best permutation costs 9 and the next best 4 + 1 + 7 = 12, so there is no tie and the
  // expected solution does not depend on the scan order.
  const CostMatrix cost = {{5, 9, 4}, {1, 2, 8}, {3, 7, 9}};
  EXPECT_EQ(SolveCapturingStdout(cost, false, kAssignmentTestInf, &x, &y, &total), "");
  // Every row is assigned, however dear: 4 + 2 + 3.
  EXPECT_EQ(x, (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(y, (std::vector<int>{2, 1, 0}));
  EXPECT_DOUBLE_EQ(total, 9.0);

  // The same under a limit is extended, and pairs dearer than leaving both ends unmatched are
  // left out: (1, 0) alone (1 + 4 x 1.75) beats (1, 1) with (2, 0) (5 + 2 x 1.75).
  EXPECT_EQ(SolveCapturingStdout(cost, false, 3.5f, &x, &y, &total), "");
  // Row 0 stays out because its cheapest cell, 4, is above the limit. Row 2 has a cell of 3 below
  // the limit but loses column 0 to row 1.
  EXPECT_EQ(x, (std::vector<int>{-1, 0, -1}));
  EXPECT_EQ(y, (std::vector<int>{1, -1, -1}));
  // The total holds matched costs only: the 4 x 1.75 for unmatched rows and columns is part of
  // what is minimised, not of what is returned.
  EXPECT_DOUBLE_EQ(total, 1.0);
}

TEST(SolveAssignmentTest, NonSquareMatrixAsksForExtension) {
  std::vector<int> x;
  std::vector<int> y;
  // Starts at a value the call cannot leave in place, so the 0 expected below must have been
  // returned.
  double total = -1;
  const CostMatrix cost = {{0.1f, 0.9f}};
  // Without a limit there is nothing to extend by: no assignment.
  EXPECT_EQ(SolveCapturingStdout(cost, false, kAssignmentTestInf, &x, &y, &total),
            "set extend_cost=True\n");
  // Even without a solution both vectors are resized to the matrix and filled with -1, so callers
  // can index them.
  EXPECT_EQ(x, (std::vector<int>{-1}));
  EXPECT_EQ(y, (std::vector<int>{-1, -1}));
  EXPECT_EQ(total, 0.0);
  // With a limit the matrix is extended all the same.
  EXPECT_EQ(SolveCapturingStdout(cost, false, 0.8f, &x, &y, &total), "set extend_cost=True\n");
  // Taking column 0 costs 0.1 + 0.4 = 0.5, while leaving all three unmatched costs 1.2.
  EXPECT_EQ(x, (std::vector<int>{0}));
  EXPECT_EQ(y, (std::vector<int>{0, -1}));
  // The matrix holds floats and 0.1f widened to double is not 0.1, so the sum is compared as a
  // float.
  EXPECT_FLOAT_EQ(static_cast<float>(total), 0.1f);
  // Asked for, the extension writes nothing.
  EXPECT_EQ(SolveCapturingStdout(cost, true, kAssignmentTestInf, &x, &y, &total), "");
  // Without a limit the padding is the largest cost plus one, 1.9, so column 0 gives 0.1 + 1.9 =
  // 2.0 and column 1 gives 0.9 + 1.9 = 2.8.
  EXPECT_EQ(x, (std::vector<int>{0}));
  // Without the return-cost flag the total is 0.
  EXPECT_EQ(HVF::SolveAssignment(cost, &x, &y, true, 0.8f, false), 0.0);
}

TEST(SolveAssignmentTest, RaggedMatrixIsRejected) {
  std::vector<int> x;
  std::vector<int> y;
  // The row lengths are checked before the outputs are touched or a cell is read by column index.
  EXPECT_THROW(HVF::SolveAssignment({{0.1f, 0.2f}, {0.3f}}, &x, &y, true, 0.8f, true),
               std::invalid_argument);
}

// The best value of the extended problem: matched costs plus half the limit for every row and
// every column left unmatched. Cells that are not finite cannot be matched.
double BestExtendedValue(const CostMatrix& cost, int columns, double half_limit) {
  const int rows = static_cast<int>(cost.size());
  std::vector<bool> used(columns, false);
  // Decides row by row: leave the row unmatched, or give it each unused finite column in turn. A
  // std::function is used because the lambda has to call itself. The work grows fast, with 13327
  // partial matchings for a 6 x 6 matrix, so callers keep the sizes small.
  std::function<double(int)> best_from = [&](int row) -> double {
    if (row == rows) {
      // Columns can be charged only here, once every row has made its choice.
      const int free_columns = static_cast<int>(std::count(used.begin(), used.end(), false));
      return free_columns * half_limit;
    }
    double best = half_limit + best_from(row + 1);
    for (int j = 0; j < columns; ++j) {
      if (used[j] || !std::isfinite(cost[row][j])) continue;
      used[j] = true;
      best = std::min(best, cost[row][j] + best_from(row + 1));
      // Released again so that the next column is tried from the same state.
      used[j] = false;
    }
    return best;
  };
  return best_from(0);
}

void ExpectConsistentMatches(const AssignmentMatches& matches,
                             const std::vector<int>& unmatched_rows,
                             const std::vector<int>& unmatched_columns, int rows, int columns,
                             const std::string& context) {
  // Counts each index over matches and unmatched lists together. Exactly 1 is right: 0 means the
  // index was dropped, 2 that it was matched twice or reported both as matched and unmatched.
  std::vector<int> row_seen(rows, 0);
  std::vector<int> column_seen(columns, 0);
  for (const auto& [i, j] : matches) {
    // Checked before the counters are indexed. ASSERT macros return from the function, which is
    // why this helper returns void.
    ASSERT_TRUE(i >= 0 && i < rows && j >= 0 && j < columns) << context;
    ++row_seen[i];
    ++column_seen[j];
  }
  for (int i : unmatched_rows) ++row_seen[i];
  for (int j : unmatched_columns) ++column_seen[j];
  for (int seen : row_seen) EXPECT_EQ(seen, 1) << context;
  for (int seen : column_seen) EXPECT_EQ(seen, 1) << context;
}

// Draws with replacement, so a value listed twice comes up twice as often: 0.1 fills about two
// cells in five for {0.1, 0.1, 0.3, 0.8, 0.8}. The list must not be empty, or size() - 1 wraps
// around. The generator is passed by pointer so that successive calls continue one sequence.
CostMatrix RandomCostMatrix(std::mt19937* random, int rows, int columns,
                            const std::vector<float>& values) {
  std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
  CostMatrix cost(rows, std::vector<float>(columns));
  for (auto& row : cost) {
    for (float& c : row) c = values[pick(*random)];
  }
  return cost;
}

TEST(LinearAssignmentTest, RandomMatricesReachTheBruteForceOptimum) {
  std::mt19937 random(20261217);
  const float limit = 0.8f;
  // Few distinct values make ties common, and 0.8 sits at the limit; the last set adds cells
  // that must never be matched.
  const std::vector<std::vector<float>> value_sets = {
      {0.0f, 0.25f, 0.5f, 0.75f, 0.8f, 1.0f},
      {0.1f, 0.1f, 0.3f, 0.8f, 0.8f},
      {0.05f, 0.2f, 0.45f, 0.6f, 0.8f, 0.95f, 0.33f, 0.71f},
      {0.1f, 0.4f, 0.8f, kAssignmentTestNaN, kAssignmentTestInf, -kAssignmentTestInf},
  };
  // 36 shapes, 4 value sets and 6 trials give 864 matrices, covering more rows than columns as
  // well as the reverse.
  for (int rows = 1; rows <= 6; ++rows) {
    for (int columns = 1; columns <= 6; ++columns) {
      for (const auto& values : value_sets) {
        for (int trial = 0; trial < 6; ++trial) {
          const CostMatrix cost = RandomCostMatrix(&random, rows, columns, values);
          AssignmentMatches matches;
          std::vector<int> unmatched_rows;
          std::vector<int> unmatched_columns;
          HVF::LinearAssignment(cost, rows, columns, limit, &matches, &unmatched_rows,
                                &unmatched_columns);
          const std::string context = std::to_string(rows) + "x" + std::to_string(columns) +
                                      " trial " + std::to_string(trial) + " values " +
                                      std::to_string(values.size());
          ExpectConsistentMatches(matches, unmatched_rows, unmatched_columns, rows, columns,
                                  context);
          // Halved in float, as the solver's padding is, and only then widened, so both totals add
          // up the same number.
          const double half_limit = limit * 0.5f;
          double value = (unmatched_rows.size() + unmatched_columns.size()) * half_limit;
          for (const auto& [i, j] : matches) {
            // A NaN cell would turn the sum into NaN, so a forbidden match is reported here with
            // its context.
            ASSERT_TRUE(std::isfinite(cost[i][j])) << context;
            value += cost[i][j];
          }
          EXPECT_NEAR(value, BestExtendedValue(cost, columns, half_limit), 1e-9) << context;
        }
      }
    }
  }
}

double BestPermutationValue(const std::vector<double>& cost, int n) {
  std::vector<int> perm(n);
  // The order must start sorted: next_permutation returns false on wrapping back to the sorted
  // order, so any other start would skip permutations.
  std::iota(perm.begin(), perm.end(), 0);
  double best = std::numeric_limits<double>::infinity();
  do {
    double value = 0;
    for (int i = 0; i < n; ++i) value += cost[i * n + perm[i]];
    best = std::min(best, value);
  } while (std::next_permutation(perm.begin(), perm.end()));
  return best;
}

// Solves the n x n matrix and expects a permutation of the brute-force value.
void ExpectOptimalPermutation(const std::vector<double>& cost, int n, double tolerance,
                              const std::string& context) {
  // Filled with an index that is out of range, so an entry the solver leaves unwritten fails the
  // range check.
  std::vector<int> x(n, -7);
  std::vector<int> y(n, -7);
  ASSERT_EQ(HVF::DenseLapSolver::Solve(n, cost.data(), x.data(), y.data()), 0) << context;
  double value = 0;
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(x[i] >= 0 && x[i] < n) << context;
    // This also rules out two rows sharing a column, since y can name only one row for it.
    EXPECT_EQ(y[x[i]], i) << context;
    value += cost[i * n + x[i]];
  }
  // The tolerance comes from the caller because rounding grows with the costs: 1e-9 serves for
  // values up to 10, 1e-6 for values up to 1e7.
  EXPECT_NEAR(value, BestPermutationValue(cost, n), tolerance) << context;
}

TEST(DenseLapSolverTest, RandomSquareMatricesGiveAnOptimalPermutation) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> coarse(0, 4);
  std::uniform_real_distribution<double> fine(-3.0, 10.0);
  for (int n = 1; n <= 6; ++n) {
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<double> cost(n * n);
      // Even trials use whole numbers from 0 to 4, which make ties common; odd trials use real
      // numbers, some of them negative.
      for (double& c : cost) c = trial % 2 == 0 ? coarse(random) : fine(random);
      ExpectOptimalPermutation(cost, n, 1e-9, std::to_string(n) + " " + std::to_string(trial));
    }
  }
}

TEST(DenseLapSolverTest, LargeCostsGiveAnOptimalPermutation) {
  // Costs far above any fixed constant of the solver, with few distinct values for ties.
  const std::vector<double> small_example = {2e6, 3e6, 3e6, 2e6};
  std::vector<int> x(2), y(2);
  // The diagonal costs 4e6 against 6e6. The solver's starting minimum is 4 x 3 x 3e6 + 1 =
  // 36000001 here; a start of 1000000 would lie below every cell, and no column would find its
  // minimum.
  ASSERT_EQ(HVF::DenseLapSolver::Solve(2, small_example.data(), x.data(), y.data()), 0);
  EXPECT_EQ(x, (std::vector<int>{0, 1}));

  std::mt19937 random(10000000);
  struct Range {
    double low, high;
    bool coarse;  // whole millions only
  };
  // In turn: plain large costs, large costs with ties, mixed signs, and a narrow band in which the
  // differences are small beside the costs.
  const Range ranges[] = {{0, 1e7, false}, {0, 1e7, true}, {-1e7, 1e7, false}, {9e6, 1e7, false}};
  for (const Range& range : ranges) {
    std::uniform_real_distribution<double> value(range.low, range.high);
    for (int n = 1; n <= 7; ++n) {
      for (int trial = 0; trial < 20; ++trial) {
        std::vector<double> cost(n * n);
        for (double& c : cost) {
          // Rounding to whole millions leaves 11 possible values, 0 to 1e7, so 3.4e6 becomes 3e6
          // and the 49 cells of a 7 x 7 matrix must contain repeats.
          c = range.coarse ? std::round(value(random) / 1e6) * 1e6 : value(random);
        }
        ExpectOptimalPermutation(cost, n, 1e-6,
                                 std::to_string(range.low) + ".." + std::to_string(range.high) +
                                     " " + std::to_string(n) + " " + std::to_string(trial));
      }
    }
  }
}

TEST(DenseLapSolverTest, EndsOnAnyValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Subtracting equal infinities gives NaN, and ordered comparisons with NaN are false, so reduced
  // costs cannot be relied on to make progress. The row reduction therefore also limits its steps
  // by a count.
  const std::vector<double> values = {nan, inf, -inf, 1e300, -1e300, 3e6, 0.0, 1.0, -2e6};
  std::mt19937 random(99);
  std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
  for (int n = 1; n <= 9; ++n) {
    for (int trial = 0; trial < 60; ++trial) {
      std::vector<double> cost(n * n);
      for (double& c : cost) c = values[pick(random)];
      std::vector<int> x(n);
      std::vector<int> y(n);
      ASSERT_EQ(HVF::DenseLapSolver::Solve(n, cost.data(), x.data(), y.data()), 0);
      // Only the permutation is checked: with NaN or infinite cells the total has no optimum to
      // compare with.
      for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(x[i] >= 0 && x[i] < n) << n << " " << trial;
        EXPECT_EQ(y[x[i]], i) << n << " " << trial;
      }
    }
  }
  int x = 5;
  int y = 5;
  // A size of zero returns before the cost pointer is read, so null is accepted here.
  EXPECT_EQ(HVF::DenseLapSolver::Solve(0, nullptr, &x, &y), 0);
}

}  // namespace
