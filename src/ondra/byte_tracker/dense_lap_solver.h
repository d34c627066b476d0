// Jonker-Volgenant shortest augmenting path solver (LAPJV) for a dense square cost matrix:
// column reduction, at most two passes of augmenting row reduction, then augmentation along
// shortest paths. The strict and non-strict comparisons and the scan orders decide which of
// several equal-cost assignments comes out, so callers (and their tests) may rely on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace HVF {

class DenseLapSolver {
 public:
  // `cost` holds n rows of n doubles one after another. Fills `row_solution` (the column of each
  // row) and `column_solution` (the row of each column), n entries each. Returns 0, or -1 when
  // working memory cannot be obtained. Ends for any input, non-finite costs included.
  static int Solve(int n, const double* cost, int* row_solution, int* column_solution);

 private:
  DenseLapSolver(int n, const double* cost, int* row_solution, int* column_solution);

  double Cost(int row, int column) const { return cost_[static_cast<size_t>(row) * n_ + column]; }

  int ColumnReduction();
  int AugmentingRowReduction(int free_count);
  void AugmentFreeRows(int free_count);
  int FindAugmentingPath(int start_row);
  int FindMinimumColumns(int lo);
  int ScanColumns(int* lo, int* hi);

  const int n_;
  const double large_;  // above every cost and reduced cost of this matrix
  const double* const cost_;
  int* const x_;           // row solution
  int* const y_;           // column solution
  std::vector<double> v_;  // column duals
  std::vector<int> free_rows_;
  // Working arrays of one shortest path search.
  std::vector<double> d_;
  std::vector<int> cols_;
  std::vector<int> pred_;
};

}  // namespace HVF
