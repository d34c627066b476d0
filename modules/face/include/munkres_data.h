// Rectangular linear assignment solved with the Hungarian (Kuhn-Munkres)
// method. The face tracker pairs detections (rows) with tracklets (columns)
// at the smallest total cost.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace zelface {
namespace munkdetail {

template <typename T>
class MunkresData {
 public:
  using CostFunction = std::function<T(uint32_t row, uint32_t col)>;
  using Assignment = std::vector<std::pair<uint32_t, uint32_t>>;

  // Evaluates cost(r, c) once for every r < rows, c < cols, in row-major
  // order, and reduces the padded square problem.
  MunkresData(uint32_t rows, uint32_t cols, const CostFunction& cost);

  // Returns the assigned (row, col) pairs with row < rows and col < cols,
  // sorted by row. A second call returns the same pairs again.
  Assignment solve();

 private:
  enum Mark : uint8_t { kNone = 0, kStar = 1, kPrime = 2 };
  enum class Step { kCoverStarredColumns, kPrimeZeros, kAugment, kAdjustCosts, kDone };

  T& at(uint32_t r, uint32_t c) { return cost_[r * side_ + c]; }
  uint8_t& mark(uint32_t r, uint32_t c) { return marks_[r * side_ + c]; }

  void subtract_min_from_all_rows_cols();
  void warn_on_non_finite_costs() const;
  void step1();
  Step coverStarredColumns();
  Step primeUncoveredZeros(uint32_t* pathRow, uint32_t* pathCol);
  void step4(uint32_t row, uint32_t col);
  Step adjustCosts();
  Assignment collectStars() const;

  int findStarInRow(uint32_t row) const;
  int findStarInColumn(uint32_t col) const;
  int findPrimeInRow(uint32_t row) const;

  uint32_t rows_;
  uint32_t cols_;
  uint32_t side_;
  std::vector<T> cost_;
  std::vector<uint8_t> marks_;
  std::vector<bool> rowCovered_;
  std::vector<bool> colCovered_;
  bool solved_ = false;
};

extern template class MunkresData<float>;

}  // namespace munkdetail
}  // namespace zelface
