/*
 * Computes the squared distance with one loop per instruction set and decides which loop this
 * process may use. A loop adds up squared differences in several partial sums, folds these into
 * one float and hands the elements that fill no vector to L2Tail. L2FunctionFor is the gate: it
 * gives out an AVX loop only after L2CpuRuns has asked the CPU, and null means the road is not
 * available. FastestL2Road tries the roads through that gate, and FastestL2Function keeps the
 * resulting pointer, so the choice is made once and later calls just read it.
 */
#include "l2_distance.h"

#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace halvex {
namespace tovra {

namespace {

// The elements from `i` on, one at a time: what remains after a road's vector loops.
inline float L2Tail(const float* a, const float* b, size_t i, size_t n, float sum) {
  // When i already equals n, nothing is added and sum comes back unchanged, so callers need no
  // special case for lengths that divide evenly.
  for (; i < n; ++i) {
    const float difference = a[i] - b[i];
    sum += difference * difference;
  }
  return sum;
}

// For n = 6 one round covers elements 0 to 3 and leaves i at 4, then L2Tail adds elements 4 and 5
// to the folded lanes. For n = 0 the result is 0 and neither array is read.
float L2Plain(const float* a, const float* b, size_t n) {
  float lanes[4] = {0, 0, 0, 0};
  size_t i = 0;
  // The bound is written as i + 4 <= n because n is unsigned: n - 4 would wrap to a huge value for
  // arrays shorter than four.
  for (; i + 4 <= n; i += 4) {
    for (size_t lane = 0; lane < 4; ++lane) {
      const float difference = a[i + lane] - b[i + lane];
      lanes[lane] += difference * difference;
    }
  }
  return L2Tail(a, b, i, n, (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]));
}

#if defined(__x86_64__)

// Each road keeps several independent sums so that one addition need not wait for the last.

inline float L2SumLanes(__m128 sum) {
  // Adds the upper two lanes onto the lower two, then lane 1 onto lane 0. Lanes {1, 2, 3, 4}
  // become 4 and 6 in the low half, then 10 in lane 0, which is the value returned.
  sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
  sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
  return _mm_cvtss_f32(sum);
}

// SSE2 belongs to the x86-64 baseline, so this loop needs no CPU check. The loads are the
// unaligned kind, so a and b may start at any float.
float L2Sse2(const float* a, const float* b, size_t n) {
  __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(),
         s3 = _mm_setzero_ps();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128 d0 = _mm_sub_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i));
    const __m128 d1 = _mm_sub_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4));
    const __m128 d2 = _mm_sub_ps(_mm_loadu_ps(a + i + 8), _mm_loadu_ps(b + i + 8));
    const __m128 d3 = _mm_sub_ps(_mm_loadu_ps(a + i + 12), _mm_loadu_ps(b + i + 12));
    s0 = _mm_add_ps(s0, _mm_mul_ps(d0, d0));
    s1 = _mm_add_ps(s1, _mm_mul_ps(d1, d1));
    s2 = _mm_add_ps(s2, _mm_mul_ps(d2, d2));
    s3 = _mm_add_ps(s3, _mm_mul_ps(d3, d3));
  }
  // Fewer than 16 elements remain here, so this runs at most three times and leaves at most three
  // elements for L2Tail.
  for (; i + 4 <= n; i += 4) {
    const __m128 d = _mm_sub_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i));
    s0 = _mm_add_ps(s0, _mm_mul_ps(d, d));
  }
  const __m128 sum = _mm_add_ps(_mm_add_ps(s0, s1), _mm_add_ps(s2, s3));
  return L2Tail(a, b, i, n, L2SumLanes(sum));
}

// The target attribute lets this one function use AVX2 and FMA while the rest of the file keeps
// the build's baseline. On a CPU without them it would stop on an illegal instruction, so take its
// address only through L2FunctionFor. For n = 45 one block of 32 and one vector of 8 bring i to
// 40, and L2Tail adds the last five.
__attribute__((target("avx2,fma"))) float L2Avx2(const float* a, const float* b, size_t n) {
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(),
         s3 = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    const __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8));
    const __m256 d2 = _mm256_sub_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16));
    const __m256 d3 = _mm256_sub_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24));
    s0 = _mm256_fmadd_ps(d0, d0, s0);
    s1 = _mm256_fmadd_ps(d1, d1, s1);
    s2 = _mm256_fmadd_ps(d2, d2, s2);
    s3 = _mm256_fmadd_ps(d3, d3, s3);
  }
  for (; i + 8 <= n; i += 8) {
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    s0 = _mm256_fmadd_ps(d, d, s0);
  }
  const __m256 sum = _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3));
  // Adds the upper four lanes onto the lower four, so that L2SumLanes can finish the fold.
  const __m128 half = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
  return L2Tail(a, b, i, n, L2SumLanes(half));
}

// Two sums of sixteen lanes cover the same 32 elements per round as the AVX2 loop. For n = 50 the
// block takes 32, the single vector 16, and L2Tail the last two.
__attribute__((target("avx512f"))) float L2Avx512(const float* a, const float* b, size_t n) {
  __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m512 d0 = _mm512_sub_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i));
    const __m512 d1 = _mm512_sub_ps(_mm512_loadu_ps(a + i + 16), _mm512_loadu_ps(b + i + 16));
    s0 = _mm512_fmadd_ps(d0, d0, s0);
    s1 = _mm512_fmadd_ps(d1, d1, s1);
  }
  for (; i + 16 <= n; i += 16) {
    const __m512 d = _mm512_sub_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i));
    s0 = _mm512_fmadd_ps(d, d, s0);
  }
  // Through memory: GCC 12's _mm512_reduce_add_ps warns of an uninitialised value of its own.
  alignas(64) float lanes[16];
  // This store requires a 64-byte aligned address, which the alignas on lanes provides.
  _mm512_store_ps(lanes, _mm512_add_ps(s0, s1));
  const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_load_ps(lanes), _mm_load_ps(lanes + 4)),
                                _mm_add_ps(_mm_load_ps(lanes + 8), _mm_load_ps(lanes + 12)));
  return L2Tail(a, b, i, n, L2SumLanes(sum));
}

// The default answer is true because the plain and SSE2 loops run on any x86-64 CPU. A new road
// with needs of its own must get a case here.
bool L2CpuRuns(L2Road road) {
  // Must come before the queries when this runs during static initialisation, where the CPU data
  // may not be filled in yet. Repeating it does no harm.
  __builtin_cpu_init();
  switch (road) {
    case L2Road::kAvx2:
      // Both are asked for because L2Avx2 is compiled for both.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case L2Road::kAvx512:
      return __builtin_cpu_supports("avx512f");
    default:
      return true;
  }
}

#elif defined(__aarch64__)

float L2Neon(const float* a, const float* b, size_t n) {
  float32x4_t s0 = vdupq_n_f32(0), s1 = vdupq_n_f32(0), s2 = vdupq_n_f32(0),
              s3 = vdupq_n_f32(0);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const float32x4_t d0 = vsubq_f32(vld1q_f32(a + i), vld1q_f32(b + i));
    const float32x4_t d1 = vsubq_f32(vld1q_f32(a + i + 4), vld1q_f32(b + i + 4));
    const float32x4_t d2 = vsubq_f32(vld1q_f32(a + i + 8), vld1q_f32(b + i + 8));
    const float32x4_t d3 = vsubq_f32(vld1q_f32(a + i + 12), vld1q_f32(b + i + 12));
    s0 = vfmaq_f32(s0, d0, d0);
    s1 = vfmaq_f32(s1, d1, d1);
    s2 = vfmaq_f32(s2, d2, d2);
    s3 = vfmaq_f32(s3, d3, d3);
  }
  for (; i + 4 <= n; i += 4) {
    const float32x4_t d = vsubq_f32(vld1q_f32(a + i), vld1q_f32(b + i));
    s0 = vfmaq_f32(s0, d, d);
  }
  return L2Tail(a, b, i, n, vaddvq_f32(vaddq_f32(vaddq_f32(s0, s1), vaddq_f32(s2, s3))));
}

#endif

}  // namespace

L2Function L2FunctionFor(L2Road road) {
  switch (road) {
    case L2Road::kPlain:
      return L2Plain;
#if defined(__x86_64__)
    case L2Road::kSse2:
      return L2Sse2;
    case L2Road::kAvx2:
      return L2CpuRuns(road) ? L2Avx2 : nullptr;
    case L2Road::kAvx512:
      return L2CpuRuns(road) ? L2Avx512 : nullptr;
#elif defined(__aarch64__)
    case L2Road::kNeon:
      return L2Neon;  // every AArch64 core has it
#endif
    // Roads of another architecture end here, for example kNeon in an x86-64 build.
    default:
      return nullptr;
  }
}

L2Road FastestL2Road() {
  static const L2Road fastest = [] {
    // The order is the preference, widest first. SSE2 and NEON are never in the same build, so
    // their order does not matter.
    for (L2Road road : {L2Road::kAvx512, L2Road::kAvx2, L2Road::kNeon, L2Road::kSse2}) {
      if (L2FunctionFor(road) != nullptr) return road;
    }
    return L2Road::kPlain;
  }();
  return fastest;
}

L2Function FastestL2Function() {
  // Never null, since FastestL2Road names a road whose function was found or falls back to kPlain.
  // L2Squared calls the pointer unchecked and relies on this.
  static const L2Function fastest = L2FunctionFor(FastestL2Road());
  return fastest;
}

const char* L2RoadName(L2Road road) {
  switch (road) {
    case L2Road::kPlain:
      return "plain";
    case L2Road::kSse2:
      return "SSE2";
    case L2Road::kAvx2:
      return "AVX2/FMA";
    case L2Road::kAvx512:
      return "AVX-512";
    case L2Road::kNeon:
      return "NEON";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "unknown";
}

}  // namespace tovra
}  // namespace halvex
