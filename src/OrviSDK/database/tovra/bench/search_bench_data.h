// What the search benchmarks share: stored vectors of 512 floats (normalised Gaussians), queries
// of two kinds, the exact answer by a scan with the index's own vectorised distance, and recall.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include "l2_distance.h"

namespace search_bench {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kDim = 512;
constexpr size_t kNearest = 10;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// User and system time of the process so far.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline void Normalise(float* v) {
  double norm = 0;
  for (uint32_t i = 0; i < kDim; ++i) norm += double(v[i]) * v[i];
  const float scale = static_cast<float>(1 / std::sqrt(norm));
  for (uint32_t i = 0; i < kDim; ++i) v[i] *= scale;
}

// n unit vectors end to end.
inline std::vector<float> UnitVectors(size_t n, std::mt19937& random) {
  std::normal_distribution<float> gauss;
  std::vector<float> data(n * kDim);
  for (size_t i = 0; i < n; ++i) {
    for (uint32_t d = 0; d < kDim; ++d) data[i * kDim + d] = gauss(random);
    Normalise(&data[i * kDim]);
  }
  return data;
}

struct QuerySet {
  const char* name;
  std::vector<float> values;  // count × kDim
};

// Random unit vectors, and near copies: a stored vector at cosine 0.8, like a second photo of
// an enrolled face.
inline std::vector<QuerySet> Queries(const std::vector<float>& stored, size_t count,
                                     std::mt19937& random) {
  const size_t n = stored.size() / kDim;
  QuerySet near{"near copy", UnitVectors(count, random)};
  for (size_t q = 0; q < count; ++q) {
    float* query = &near.values[q * kDim];
    const float* source = &stored[(random() % n) * kDim];
    double along = 0;
    for (uint32_t d = 0; d < kDim; ++d) along += double(query[d]) * source[d];
    for (uint32_t d = 0; d < kDim; ++d) query[d] -= static_cast<float>(along) * source[d];
    Normalise(query);
    for (uint32_t d = 0; d < kDim; ++d) query[d] = 0.8f * source[d] + 0.6f * query[d];
  }
  return {QuerySet{"random", UnitVectors(count, random)}, near};
}

// The k nearest stored vectors by the vectorised distance, nearest first, ties by index.
inline std::vector<int64_t> ExactNearest(const float* stored, size_t n, const float* query,
                                         size_t k = kNearest) {
  std::priority_queue<std::pair<float, int64_t>> worst;
  for (size_t i = 0; i < n; ++i) {
    const float distance = halvex::tovra::L2Squared(query, stored + i * kDim, kDim);
    if (worst.size() < k) {
      worst.emplace(distance, int64_t(i));
    } else if (distance < worst.top().first) {
      worst.pop();
      worst.emplace(distance, int64_t(i));
    }
  }
  std::vector<int64_t> ids(worst.size());
  for (size_t i = ids.size(); i-- > 0; worst.pop()) ids[i] = worst.top().second;
  return ids;
}

struct Recall {
  double at1 = 0, at10 = 0;
};

// Of answers against the exact ones, over every query.
inline Recall RecallOf(const std::vector<std::vector<int64_t>>& exact,
                       const std::vector<std::vector<int64_t>>& found) {
  Recall recall;
  for (size_t q = 0; q < exact.size(); ++q) {
    recall.at1 += !found[q].empty() && found[q][0] == exact[q][0];
    for (int64_t id : found[q]) recall.at10 += std::count(exact[q].begin(), exact[q].end(), id);
  }
  recall.at1 /= exact.size();
  recall.at10 /= exact.size() * kNearest;
  return recall;
}

inline double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (double value : values) sum += value;
  return values.empty() ? 0 : sum / values.size();
}

inline double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(p * values.size()))];
}

}  // namespace search_bench
