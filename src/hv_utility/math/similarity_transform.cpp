/*
 * Builds two equations per point pair, reduces them to a 4 x 4 system and solves it for the four
 * numbers that make up the matrix.
 */
#include "hv_utility/math/similarity_transform.h"

#include <Eigen/Dense>

namespace hv_utility {

void FitSimilarityLeastSquares(const float* source, uint32_t points, const float* target,
                               float out[6]) {
  Eigen::Matrix<float, Eigen::Dynamic, 4> a(2 * points, 4);
  Eigen::VectorXf b(2 * points);
  for (uint32_t i = 0; i < points; ++i) {
    const float x = source[2 * i];
    const float y = source[2 * i + 1];
    // The unknowns are ordered (a, c, tx, ty), so this row gives u = a x + c y + tx and the next v
    // = -c x + a y + ty.
    a.row(2 * i) << x, y, 1.0f, 0.0f;
    a.row(2 * i + 1) << y, -x, 0.0f, 1.0f;
    b(2 * i) = target[2 * i];
    b(2 * i + 1) = target[2 * i + 1];
  }
  const Eigen::Matrix4f normal = a.transpose() * a;
  const Eigen::Vector4f rhs = a.transpose() * b;
  const Eigen::Vector4f p = normal.ldlt().solve(rhs);
  out[0] = p(0);
  out[1] = p(1);
  out[2] = p(2);
  out[3] = -p(1);
  out[4] = p(0);
  out[5] = p(3);
}

}  // namespace hv_utility
