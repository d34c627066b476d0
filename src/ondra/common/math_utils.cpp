/*
 * Plain loops and standard calls over float arrays whose length the caller passes, with no state
 * kept between calls.
 */
#include "ondra/common/math_utils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace HVF {

void CopyFloatArray(float* destination, const float* source, uint32_t count) {
  // With a count of 0 neither pointer is touched, so both may be null.
  if (count == 0) return;
  std::memcpy(destination, source, static_cast<size_t>(count) * sizeof(float));
}

float RoundTowardZero(float x) { return x > 0.0f ? std::floor(x) : std::ceil(x); }

float L2Norm(const float* values, uint32_t count) {
  long double sum = 0.0L;
  for (uint32_t i = 0; i < count; ++i) {
    sum += static_cast<long double>(values[i]) * values[i];
  }
  return static_cast<float>(std::sqrt(sum));
}

// If `low` exceeds `high`, the result is `low`.
float Clamp(float value, float low, float high) { return std::max(low, std::min(value, high)); }

// An empty range counts as finite.
bool AllFinite(const float* values, uint32_t count) {
  return std::all_of(values, values + count, [](float v) { return std::isfinite(v); });
}

}  // namespace HVF
