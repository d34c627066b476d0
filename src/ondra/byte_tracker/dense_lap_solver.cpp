#include "ondra/byte_tracker/dense_lap_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

namespace HVF {

namespace {

// The least initial column minimum and second minimum: small costs keep the values, and so the
// choices among equal costs, they always had.
constexpr double kLapLeastLarge = 1000000;

// The initial column minimum and second minimum must lie above every cost and every reduced cost
// (a cost less a column dual) that they are compared with, or the column reduction keeps a
// minimum that is none and the assignment is not optimal. The duals drift below the smallest cost
// by a few multiples of the largest cost magnitude at most; 4 (n + 1) of those leaves ample room.
// Non-finite costs are left out: they are never a minimum worth keeping.
double LapLargeFor(int n, const double* cost) {
  double magnitude = 0;
  const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n);
  for (size_t k = 0; k < cells; ++k) {
    if (std::isfinite(cost[k])) magnitude = std::max(magnitude, std::fabs(cost[k]));
  }
  const double factor = 4.0 * (static_cast<double>(n) + 1.0);
  const double largest = std::numeric_limits<double>::max();
  if (magnitude >= largest / factor) return largest;
  return std::max(kLapLeastLarge, factor * magnitude + 1.0);
}

}  // namespace

DenseLapSolver::DenseLapSolver(int n, const double* cost, int* row_solution, int* column_solution)
    : n_(n),
      large_(LapLargeFor(n, cost)),
      cost_(cost),
      x_(row_solution),
      y_(column_solution),
      v_(n),
      free_rows_(n),
      d_(n),
      cols_(n),
      pred_(n) {}

int DenseLapSolver::Solve(int n, const double* cost, int* row_solution, int* column_solution) {
  if (n <= 0) return 0;
  try {
    DenseLapSolver solver(n, cost, row_solution, column_solution);
    int free_count = solver.ColumnReduction();
    for (int pass = 0; pass < 2 && free_count > 0; ++pass) {
      free_count = solver.AugmentingRowReduction(free_count);
    }
    if (free_count > 0) solver.AugmentFreeRows(free_count);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

int DenseLapSolver::ColumnReduction() {
  for (int k = 0; k < n_; ++k) {
    x_[k] = -1;
    v_[k] = large_;
    y_[k] = 0;
  }
  for (int i = 0; i < n_; ++i) {
    for (int j = 0; j < n_; ++j) {
      const double c = Cost(i, j);
      if (c < v_[j]) {
        v_[j] = c;
        y_[j] = i;
      }
    }
  }
  // A row that is the minimum of several columns keeps the highest of them.
  std::vector<bool> unique(n_, true);
  for (int j = n_ - 1; j >= 0; --j) {
    const int i = y_[j];
    if (x_[i] < 0) {
      x_[i] = j;
    } else {
      unique[i] = false;
      y_[j] = -1;
    }
  }
  int free_count = 0;
  for (int i = 0; i < n_; ++i) {
    if (x_[i] < 0) {
      free_rows_[free_count++] = i;
    } else if (unique[i]) {
      const int j = x_[i];
      double m = large_;
      for (int j2 = 0; j2 < n_; ++j2) {
        if (j2 == j) continue;
        const double c = Cost(i, j2) - v_[j2];
        if (c < m) m = c;
      }
      v_[j] -= m;
    }
  }
  return free_count;
}

int DenseLapSolver::AugmentingRowReduction(int free_count) {
  int current = 0;
  int new_count = 0;
  int64_t count = 0;
  while (current < free_count) {
    ++count;
    const int i = free_rows_[current++];
    int j1 = 0;
    double u1 = Cost(i, 0) - v_[0];
    int j2 = -1;
    double u2 = large_;
    for (int j = 1; j < n_; ++j) {
      const double c = Cost(i, j) - v_[j];
      if (c < u2) {
        if (c >= u1) {
          u2 = c;
          j2 = j;
        } else {
          u2 = u1;
          u1 = c;
          j2 = j1;
          j1 = j;
        }
      }
    }
    int i0 = y_[j1];
    const double u1_new = v_[j1] - (u2 - u1);
    const bool lowers = u1_new < v_[j1];
    if (count < static_cast<int64_t>(current) * n_) {
      if (lowers) {
        v_[j1] = u1_new;
      } else if (i0 >= 0 && j2 >= 0) {
        j1 = j2;
        i0 = y_[j2];
      }
      if (i0 >= 0) {
        if (lowers) {
          free_rows_[--current] = i0;
        } else {
          free_rows_[new_count++] = i0;
        }
      }
    } else if (i0 >= 0) {
      free_rows_[new_count++] = i0;
    }
    x_[i] = j1;
    y_[j1] = i;
  }
  return new_count;
}

void DenseLapSolver::AugmentFreeRows(int free_count) {
  for (int f = 0; f < free_count; ++f) {
    const int free_row = free_rows_[f];
    int j = FindAugmentingPath(free_row);
    int i = -1;
    do {
      i = pred_[j];
      y_[j] = i;
      std::swap(j, x_[i]);
    } while (i != free_row);
  }
}

int DenseLapSolver::FindAugmentingPath(int start_row) {
  for (int k = 0; k < n_; ++k) {
    cols_[k] = k;
    pred_[k] = start_row;
    d_[k] = Cost(start_row, k) - v_[k];
  }
  int lo = 0;
  int hi = 0;
  int ready = 0;
  int final_column = -1;
  while (final_column == -1) {
    if (lo == hi) {
      ready = lo;
      hi = FindMinimumColumns(lo);
      for (int k = lo; k < hi; ++k) {
        if (y_[cols_[k]] < 0) final_column = cols_[k];
      }
    }
    if (final_column == -1) final_column = ScanColumns(&lo, &hi);
  }
  const double m = d_[cols_[lo]];
  for (int k = 0; k < ready; ++k) {
    const int j = cols_[k];
    v_[j] += d_[j] - m;
  }
  return final_column;
}

int DenseLapSolver::FindMinimumColumns(int lo) {
  double m = d_[cols_[lo]];
  int hi = lo + 1;
  for (int k = lo + 1; k < n_; ++k) {
    const int j = cols_[k];
    if (d_[j] <= m) {
      if (d_[j] < m) {
        hi = lo;
        m = d_[j];
      }
      cols_[k] = cols_[hi];
      cols_[hi++] = j;
    }
  }
  return hi;
}

int DenseLapSolver::ScanColumns(int* plo, int* phi) {
  int lo = *plo;
  int hi = *phi;
  while (lo != hi) {
    int j = cols_[lo++];
    const int i = y_[j];
    const double m = d_[j];
    const double h = Cost(i, j) - v_[j] - m;
    for (int k = hi; k < n_; ++k) {
      j = cols_[k];
      const double c = Cost(i, j) - v_[j] - h;
      if (c < d_[j]) {
        d_[j] = c;
        pred_[j] = i;
        if (c == m) {
          if (y_[j] < 0) return j;
          cols_[k] = cols_[hi];
          cols_[hi++] = j;
        }
      }
    }
  }
  *plo = lo;
  *phi = hi;
  return -1;
}

}  // namespace HVF
