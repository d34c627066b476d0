// Squared Euclidean distance between two float arrays, computed with the widest vector
// instructions the CPU runs: AVX-512, AVX2 with FMA or SSE2 on x86-64, NEON on AArch64. The road
// is chosen once per process. Roads differ from each other only in the order of their additions,
// so results may differ in the last bits from one machine to another.
#pragma once

#include <cstddef>

namespace halvex {
namespace tovra {

using L2Function = float (*)(const float* a, const float* b, size_t n);

// kPlain adds in four partial sums in plain code, whatever vector instructions the CPU has.
enum class L2Road { kPlain, kSse2, kAvx2, kAvx512, kNeon };

// The road's function; null when this build does not carry the road or the CPU cannot run it.
// The plain road is always there.
L2Function L2FunctionFor(L2Road road);

// The fastest road of this CPU, chosen on the first call.
L2Road FastestL2Road();
L2Function FastestL2Function();

const char* L2RoadName(L2Road road);

inline float L2Squared(const float* a, const float* b, size_t n) {
  return FastestL2Function()(a, b, n);
}

}  // namespace tovra
}  // namespace halvex
