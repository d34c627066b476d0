/*
 * Finds a minimum-cost assignment of rows to columns with the Hungarian (Munkres) algorithm. The
 * constructor pads the costs to a square and reduces them; solve() then runs a state machine that
 * covers starred columns, primes uncovered zeros, and either augments the stars or adjusts the
 * costs. The steps share the reduced costs, the star and prime marks and the cover flags, so each
 * relies on the state the previous one left. Starred cells within the original size form the
 * answer.
 */
#include "munkres_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zelface {
namespace munkdetail {

// Cells beyond the given size keep cost 0, so a 2x3 problem becomes 3x3 with a free third row. A
// column matched to that row is in effect unassigned.
template <typename T>
MunkresData<T>::MunkresData(uint32_t rows, uint32_t cols, const CostFunction& cost)
    : rows_(rows),
      cols_(cols),
      side_(std::max(rows, cols)),
      cost_(static_cast<size_t>(side_) * side_, T(0)),
      marks_(static_cast<size_t>(side_) * side_, kNone),
      rowCovered_(side_, false),
      colCovered_(side_, false) {
  for (uint32_t r = 0; r < rows_; ++r) {
    for (uint32_t c = 0; c < cols_; ++c) {
      at(r, c) = cost(r, c);
    }
  }
  subtract_min_from_all_rows_cols();
  warn_on_non_finite_costs();
}

// Taking a constant from a whole row or column lowers every complete assignment equally, so the
// best one stays the best. A row of 4, 7, 5 becomes 0, 3, 1. With finite costs each row and column
// then has a zero and nothing is negative.
template <typename T>
void MunkresData<T>::subtract_min_from_all_rows_cols() {
  for (uint32_t r = 0; r < side_; ++r) {
    T lowest = at(r, 0);
    for (uint32_t c = 1; c < side_; ++c) lowest = std::min(lowest, at(r, c));
    for (uint32_t c = 0; c < side_; ++c) at(r, c) -= lowest;
  }
  for (uint32_t c = 0; c < side_; ++c) {
    T lowest = at(0, c);
    for (uint32_t r = 1; r < side_; ++r) lowest = std::min(lowest, at(r, c));
    for (uint32_t r = 0; r < side_; ++r) at(r, c) -= lowest;
  }
}

// The comparison is false for NaN as well as for infinity, so both are reported. It runs after the
// reduction, where infinity minus infinity has already become NaN. It only prints a message;
// solving goes ahead.
template <typename T>
void MunkresData<T>::warn_on_non_finite_costs() const {
  const bool allFinite = std::all_of(cost_.begin(), cost_.end(), [](T value) {
    return std::abs(value) <= std::numeric_limits<T>::max();
  });
  if (!allFinite) std::fprintf(stderr, "precondition failed: non-finite edge cost\n");
}

template <typename T>
typename MunkresData<T>::Assignment MunkresData<T>::solve() {
  // The steps alter costs and marks in place, so a repeated call just reads the stars again.
  if (solved_) return collectStars();
  solved_ = true;

  step1();
  Step step = Step::kCoverStarredColumns;
  uint32_t pathRow = 0;
  uint32_t pathCol = 0;
  while (step != Step::kDone) {
    switch (step) {
      case Step::kCoverStarredColumns:
        step = coverStarredColumns();
        break;
      case Step::kPrimeZeros:
        step = primeUncoveredZeros(&pathRow, &pathCol);
        break;
      case Step::kAugment:
        step4(pathRow, pathCol);
        step = Step::kCoverStarredColumns;
        break;
      case Step::kAdjustCosts:
        step = adjustCosts();
        break;
      case Step::kDone:
        break;
    }
  }
  return collectStars();
}

// Greedy start: stars each zero whose row and column have no star yet. This keeps at most one star
// per row and column, which the later steps depend on. The exact comparison works because a finite
// minimum subtracted from itself is exactly 0.
template <typename T>
void MunkresData<T>::step1() {
  std::vector<bool> rowHasStar(side_, false);
  std::vector<bool> colHasStar(side_, false);
  for (uint32_t r = 0; r < side_; ++r) {
    for (uint32_t c = 0; c < side_; ++c) {
      if (at(r, c) == T(0) && !rowHasStar[r] && !colHasStar[c]) {
        mark(r, c) = kStar;
        rowHasStar[r] = true;
        colHasStar[c] = true;
      }
    }
  }
}

// Runs with all covers cleared, either fresh from the constructor or after step4, so the count
// equals the number of stars. When it reaches the side length, every row and column is matched.
template <typename T>
typename MunkresData<T>::Step MunkresData<T>::coverStarredColumns() {
  uint32_t covered = 0;
  for (uint32_t r = 0; r < side_; ++r) {
    for (uint32_t c = 0; c < side_; ++c) {
      if (mark(r, c) == kStar && !colCovered_[c]) {
        colCovered_[c] = true;
        ++covered;
      }
    }
  }
  return covered >= side_ ? Step::kDone : Step::kPrimeZeros;
}

// Handles one uncovered zero per call. If its row has no star, the cell is returned through the
// pointers as the start of an augmenting path; otherwise the cover moves from the star's column to
// this row.
template <typename T>
typename MunkresData<T>::Step MunkresData<T>::primeUncoveredZeros(uint32_t* pathRow,
                                                                  uint32_t* pathCol) {
  for (uint32_t r = 0; r < side_; ++r) {
    if (rowCovered_[r]) continue;
    for (uint32_t c = 0; c < side_; ++c) {
      if (colCovered_[c] || at(r, c) != T(0)) continue;
      mark(r, c) = kPrime;
      const int starCol = findStarInRow(r);
      if (starCol < 0) {
        *pathRow = r;
        *pathCol = c;
        return Step::kAugment;
      }
      rowCovered_[r] = true;
      colCovered_[static_cast<uint32_t>(starCol)] = false;
      // The search restarts from the first row because uncovering a column can expose zeros in
      // rows already passed.
      return Step::kPrimeZeros;
    }
  }
  return Step::kAdjustCosts;
}

// Builds a path that alternates between primes and stars, going from a prime to the star in its
// column and then to the prime in that star's row. It ends at a prime whose column has no star, so
// it holds one more prime than stars.
template <typename T>
void MunkresData<T>::step4(uint32_t row, uint32_t col) {
  std::vector<std::pair<uint32_t, uint32_t>> path{{row, col}};
  for (;;) {
    const int starRow = findStarInColumn(path.back().second);
    if (starRow < 0) break;
    path.emplace_back(static_cast<uint32_t>(starRow), path.back().second);
    // A row on the path that holds a star always holds a prime as well.
    const int primeCol = findPrimeInRow(path.back().first);
    if (primeCol < 0) break;
    path.emplace_back(path.back().first, static_cast<uint32_t>(primeCol));
  }
  // Swapping the marks adds one star overall. With primes at (0,1) and (2,0) and a star at (2,1),
  // the star goes and both primes become stars.
  for (const auto& [r, c] : path) mark(r, c) = mark(r, c) == kStar ? kNone : kStar;
  // Primes and covers describe the old set of stars, so they are wiped before columns are covered
  // again.
  std::replace(marks_.begin(), marks_.end(), static_cast<uint8_t>(kPrime),
               static_cast<uint8_t>(kNone));
  std::fill(rowCovered_.begin(), rowCovered_.end(), false);
  std::fill(colCovered_.begin(), colCovered_.end(), false);
}

template <typename T>
typename MunkresData<T>::Step MunkresData<T>::adjustCosts() {
  T smallest = std::numeric_limits<T>::max();
  bool found = false;
  for (uint32_t r = 0; r < side_; ++r) {
    if (rowCovered_[r]) continue;
    for (uint32_t c = 0; c < side_; ++c) {
      const T value = at(r, c);
      // Using <= rather than < lets a cost equal to the largest finite value still count as found.
      if (!colCovered_[c] && std::isfinite(value) && value <= smallest) {
        smallest = value;
        found = true;
      }
    }
  }
  // Only non-finite costs remain uncovered: no adjustment could create a new
  // zero, so the search would never end. Keep the stars found so far.
  if (!found) return Step::kDone;

  // Cells uncovered both ways drop by the smallest value, giving a new zero, and cells covered
  // both ways rise by it. Cells covered once keep their value, so existing stars and primes remain
  // zeros and the search continues with the same covers.
  for (uint32_t r = 0; r < side_; ++r) {
    for (uint32_t c = 0; c < side_; ++c) {
      if (rowCovered_[r]) at(r, c) += smallest;
      if (!colCovered_[c]) at(r, c) -= smallest;
    }
  }
  return Step::kPrimeZeros;
}

// Scans only the original rows and columns, which drops matches with padding. A 3x2 problem
// therefore gives at most two pairs, ordered by row, and one row is left out.
template <typename T>
typename MunkresData<T>::Assignment MunkresData<T>::collectStars() const {
  Assignment pairs;
  for (uint32_t r = 0; r < rows_; ++r) {
    for (uint32_t c = 0; c < cols_; ++c) {
      if (marks_[r * side_ + c] == kStar) pairs.emplace_back(r, c);
    }
  }
  return pairs;
}

// Returns the column, or -1 if there is none. The first hit is enough because a row never has more
// than one star.
template <typename T>
int MunkresData<T>::findStarInRow(uint32_t row) const {
  for (uint32_t c = 0; c < side_; ++c) {
    if (marks_[row * side_ + c] == kStar) return static_cast<int>(c);
  }
  return -1;
}

template <typename T>
int MunkresData<T>::findStarInColumn(uint32_t col) const {
  for (uint32_t r = 0; r < side_; ++r) {
    if (marks_[r * side_ + col] == kStar) return static_cast<int>(r);
  }
  return -1;
}

// A row gets at most one prime between resets: once primed, it is either covered or starts the
// path that clears all primes.
template <typename T>
int MunkresData<T>::findPrimeInRow(uint32_t row) const {
  for (uint32_t c = 0; c < side_; ++c) {
    if (marks_[row * side_ + c] == kPrime) return static_cast<int>(c);
  }
  return -1;
}

// The member definitions live in this source file, so other cost types fail to link unless they
// are instantiated here too.
template class MunkresData<float>;

}  // namespace munkdetail
}  // namespace zelface
