// The least-squares similarity fit that both libraries align faces with. One solve for both keeps
// their alignments bit-identical.
#pragma once

#include <cstdint>

namespace hv_utility {

// Fits u = a x + c y + tx, v = -c x + a y + ty from `points` source points (x, y interleaved in
// `source`) to the same number of target points, by the normal equations in single precision with
// a pivoting LDLT. Writes the 2 x 3 matrix [a, c, tx, -c, a, ty] row by row into `out`.
void FitSimilarityLeastSquares(const float* source, uint32_t points, const float* target,
                               float out[6]);

}  // namespace hv_utility
