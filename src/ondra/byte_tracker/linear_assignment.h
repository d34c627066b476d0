// Rectangular linear assignment under a cost limit, on top of the dense square solver.
#pragma once

#include <utility>
#include <vector>

namespace HVF {

// Rows of equal length; rows are tracks and columns detections in the tracker.
using CostMatrix = std::vector<std::vector<float>>;

// Solves `cost`, whose rows must all be as long as the first (else std::invalid_argument).
// With `extend_cost` set, or with a `cost_limit` below 2^63, the matrix is extended to
// (rows + columns) squared so that leaving a row or a column unmatched costs half the limit (or,
// without a limit, one more than the largest cost each); a pair is then worth taking when its
// cost is below the limit, and at the limit the solver's scan order decides. Otherwise a square
// matrix is solved as it is and a non-square one gets no assignment. A cost that is not finite is
// never matched. Unmatched entries are -1. Returns the summed cost of the matched pairs when
// `return_cost` is set, else 0.
double SolveAssignment(const CostMatrix& cost, std::vector<int>* row_solution,
                       std::vector<int>* column_solution, bool extend_cost, float cost_limit,
                       bool return_cost);

// Matches of `cost` (rows x columns; the counts matter when the matrix is empty) under
// `cost_limit`, as (row, column) pairs in ascending row order, and the unmatched rows and
// columns in ascending order.
void LinearAssignment(const CostMatrix& cost, int rows, int columns, float cost_limit,
                      std::vector<std::pair<int, int>>* matches, std::vector<int>* unmatched_rows,
                      std::vector<int>* unmatched_columns);

}  // namespace HVF
