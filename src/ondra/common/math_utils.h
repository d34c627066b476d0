// Small numeric helpers of the detectors and extractors.
#pragma once

#include <cstdint>

namespace HVF {

// Copies `count` floats; the two ranges must not overlap.
void CopyFloatArray(float* destination, const float* source, uint32_t count);

// Drops the fraction toward zero: 2.7 gives 2, -2.7 gives -2.
float RoundTowardZero(float x);

// Euclidean norm, summed in the widest floating type available.
float L2Norm(const float* values, uint32_t count);

// max(low, min(value, high)).
float Clamp(float value, float low, float high);

// True when none of the `count` values is infinite or NaN.
bool AllFinite(const float* values, uint32_t count);

}  // namespace HVF
