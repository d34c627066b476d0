#include "ondra/byte_tracker/linear_assignment.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "ondra/byte_tracker/dense_lap_solver.h"

namespace HVF {

namespace {

// 2^63: a cost limit at or above it counts as no limit at all.
constexpr float kAssignmentNoLimit = 9223372036854775808.0f;

bool AssignmentCellIsFinite(const CostMatrix& cost, int row, int column) {
  return std::isfinite(cost[row][column]);
}

// The value that stands in for the cell of each unmatched row and column.
float AssignmentPadding(const CostMatrix& cost, float cost_limit) {
  if (cost_limit < kAssignmentNoLimit) return cost_limit * 0.5f;
  float largest = -1.0f;
  for (const auto& row : cost) {
    for (float c : row) {
      if (std::isfinite(c)) largest = std::max(largest, c);
    }
  }
  return largest + 1.0f;
}

// The square double matrix the solver sees. A cost that is not finite becomes a finite value
// dearer than anything the finite cells add up to, so that the solver stays on solid ground and
// takes such a cell only when nothing else is possible; the caller unmatches it afterwards.
std::vector<double> AssignmentSquareMatrix(const CostMatrix& cost, int n, bool extended,
                                           float padding) {
  const int rows = static_cast<int>(cost.size());
  const int columns = static_cast<int>(cost[0].size());
  std::vector<double> square(static_cast<size_t>(n) * n, extended ? padding : 0.0);
  double largest_magnitude = std::abs(static_cast<double>(extended ? padding : 0.0f));
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      if (AssignmentCellIsFinite(cost, i, j)) {
        largest_magnitude = std::max(largest_magnitude, std::abs(static_cast<double>(cost[i][j])));
      }
    }
  }
  const double unusable = 4.0 * n * (largest_magnitude + 1.0);
  if (extended) {
    for (int i = rows; i < n; ++i) {
      std::fill_n(square.begin() + static_cast<size_t>(i) * n + columns, n - columns, 0.0);
    }
  }
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      square[static_cast<size_t>(i) * n + j] =
          AssignmentCellIsFinite(cost, i, j) ? cost[i][j] : unusable;
    }
  }
  return square;
}

}  // namespace

double SolveAssignment(const CostMatrix& cost, std::vector<int>* row_solution,
                       std::vector<int>* column_solution, bool extend_cost, float cost_limit,
                       bool return_cost) {
  const int rows = static_cast<int>(cost.size());
  const int columns = rows > 0 ? static_cast<int>(cost[0].size()) : 0;
  for (const auto& row : cost) {
    if (static_cast<int>(row.size()) != columns) {
      throw std::invalid_argument("cost matrix rows differ in length");
    }
  }
  row_solution->assign(rows, -1);
  column_solution->assign(columns, -1);
  if (rows == 0) return 0.0;

  if (rows != columns && !extend_cost) std::cout << "set extend_cost=True" << std::endl;
  const bool extended = extend_cost || cost_limit < kAssignmentNoLimit;
  if (!extended && rows != columns) return 0.0;
  const float padding = extended ? AssignmentPadding(cost, cost_limit) : 0.0f;
  // Only a limit of minus infinity gets here: no cost is below it.
  if (!std::isfinite(padding)) return 0.0;

  const int n = extended ? rows + columns : rows;
  const std::vector<double> square = AssignmentSquareMatrix(cost, n, extended, padding);
  std::vector<int> x(n, -1);
  std::vector<int> y(n, -1);
  if (DenseLapSolver::Solve(n, square.data(), x.data(), y.data()) != 0) {
    std::cout << "Calculate Wrong!" << std::endl;
    return 0.0;
  }
  for (int i = 0; i < rows; ++i) {
    if (x[i] >= 0 && x[i] < columns && AssignmentCellIsFinite(cost, i, x[i]))
      (*row_solution)[i] = x[i];
  }
  for (int j = 0; j < columns; ++j) {
    if (y[j] >= 0 && y[j] < rows && AssignmentCellIsFinite(cost, y[j], j))
      (*column_solution)[j] = y[j];
  }

  double total = 0.0;
  if (return_cost) {
    for (int i = 0; i < rows; ++i) {
      if ((*row_solution)[i] != -1) total += cost[i][(*row_solution)[i]];
    }
  }
  return total;
}

void LinearAssignment(const CostMatrix& cost, int rows, int columns, float cost_limit,
                      std::vector<std::pair<int, int>>* matches, std::vector<int>* unmatched_rows,
                      std::vector<int>* unmatched_columns) {
  matches->clear();
  unmatched_rows->clear();
  unmatched_columns->clear();
  if (cost.empty()) {
    for (int i = 0; i < rows; ++i) unmatched_rows->push_back(i);
    for (int j = 0; j < columns; ++j) unmatched_columns->push_back(j);
    return;
  }
  std::vector<int> row_solution;
  std::vector<int> column_solution;
  SolveAssignment(cost, &row_solution, &column_solution, true, cost_limit, true);
  for (int i = 0; i < static_cast<int>(row_solution.size()); ++i) {
    if (row_solution[i] >= 0) {
      matches->push_back({i, row_solution[i]});
    } else {
      unmatched_rows->push_back(i);
    }
  }
  for (int j = 0; j < static_cast<int>(column_solution.size()); ++j) {
    if (column_solution[j] < 0) unmatched_columns->push_back(j);
  }
}

}  // namespace HVF
