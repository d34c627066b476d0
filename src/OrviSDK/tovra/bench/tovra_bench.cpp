// Build, search and file figures of the tovra HNSW seeker on clustered unit vectors of 512
// floats (a few per random centre plus noise, as faces of one person), M 72, efConstruction
// 200, at efSearch 400 and 300.
//
// Usage: tovra_bench [sizes...] [--threads N] [--queries Q]   (sizes default to 10000 100000)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "OrviSDK/tovra/dict.h"
#include "OrviSDK/tovra/tovra.h"
#include "OrviSDK/tovra/tovra_keys.h"

namespace {

using Clock = std::chrono::steady_clock;
// Vectors lie end to end in flat float arrays, so row i starts at i * kDim. The seeker is created
// with this dimension and is given it again in each Add and search.
constexpr uint32_t kDim = 512;
constexpr int kPerCentre = 4;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The + 6 skips the text "VmRSS:", and atol skips the blanks before the number, which Linux gives
// in kB. The result is -1 when no such line is found.
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Scales v in place to length 1. The squares are summed in double to limit rounding over 512
// terms. The vector must not be all zeros, as the scale would then be infinite.
void Normalise(float* v) {
  double norm = 0;
  for (uint32_t i = 0; i < kDim; i++) norm += double(v[i]) * v[i];
  const float scale = static_cast<float>(1 / std::sqrt(norm));
  for (uint32_t i = 0; i < kDim; i++) v[i] *= scale;
}

// n vectors, kPerCentre around each random centre, noise about a third of the centre's spread.
std::vector<float> Clustered(size_t n, std::mt19937& random) {
  std::normal_distribution<float> gauss;
  std::vector<float> data(n * kDim);
  std::vector<float> centre(kDim);
  for (size_t i = 0; i < n; i++) {
    // Row 0 draws the first centre, so rows 0 to 3 share one, rows 4 to 7 the next, and so on.
    if (i % kPerCentre == 0) {
      for (float& c : centre) c = gauss(random);
      Normalise(centre.data());
    }
    float* v = &data[i * kDim];
    // Dividing by the root of kDim makes 0.35 the approximate length of the whole noise vector
    // against a centre of length 1; a single component's deviation is only about 0.0155.
    for (uint32_t d = 0; d < kDim; d++)
      v[d] = centre[d] + 0.35f * gauss(random) / std::sqrt(float(kDim));
    Normalise(v);
  }
  return data;
}

// Squared Euclidean distance: leaving out the root keeps the order of neighbours the same.
float Distance(const float* a, const float* b) {
  float sum = 0;
  for (uint32_t i = 0; i < kDim; i++) {
    const float t = a[i] - b[i];
    sum += t * t;
  }
  return sum;
}

// Brute-force answer that recall is measured against: the row numbers of the k nearest of the
// first n rows, nearest first, equal distances ordered by row. k must not exceed n.
std::vector<int64_t> Exact(const std::vector<float>& data, size_t n, const float* query, size_t k) {
  std::vector<std::pair<float, int64_t>> all(n);
  for (size_t i = 0; i < n; i++) all[i] = {Distance(&data[i * kDim], query), int64_t(i)};
  std::partial_sort(all.begin(), all.begin() + k, all.end());
  std::vector<int64_t> ids(k);
  for (size_t i = 0; i < k; i++) ids[i] = all[i].second;
  return ids;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(p * values.size()))];
}

void RunSize(size_t n, uint32_t threads, size_t queries) {
  // The seed depends only on n, so a repeated run of one size with the same query count gets the
  // same vectors and queries.
  std::mt19937 random(42 + n);
  // The second build adds one percent more rows, at least one: 100 for n = 10000, 1 for n = 50.
  const size_t incremental = std::max<size_t>(1, n / 100);
  const std::vector<float> data = Clustered(n + incremental, random);
  // Queries: noisy copies of stored vectors, as a second photo of an enrolled person.
  std::vector<float> query_data(queries * kDim);
  std::normal_distribution<float> gauss;
  for (size_t q = 0; q < queries; q++) {
    // Sources come from the first n rows only, so no query is derived from a row of the
    // incremental part.
    const size_t source = random() % n;
    for (uint32_t d = 0; d < kDim; d++) {
      query_data[q * kDim + d] =
          data[source * kDim + d] + 0.2f * gauss(random) / std::sqrt(float(kDim));
    }
    Normalise(&query_data[q * kDim]);
  }

  halvex::tovra::SpTovra engine;
  CreateTovra(&engine);
  halvex::Dict params;
  params.Set(halvex::tovra::kUInt32Dimension, halvex::Any(kDim));
  halvex::tovra::SpSeeker seeker;
  engine->Create(halvex::tovra::kSpFastHnswSeeker, halvex::Any(&seeker), params);
  // Read once the data and query arrays are filled, so the later difference leaves them out.
  const long rss_before = ResidentKb();

  // The id is the row number, which lets the ids found be compared directly with those from Exact.
  // Adding happens before the clock starts, so the build figure covers BuildIndex alone.
  for (size_t i = 0; i < n; i++) seeker->Add(int64_t(i), 0, kDim, &data[i * kDim]);
  auto start = Clock::now();
  seeker->BuildIndex(threads);
  const double first_build = Seconds(start);
  for (size_t i = n; i < n + incremental; i++) seeker->Add(int64_t(i), 0, kDim, &data[i * kDim]);
  start = Clock::now();
  seeker->BuildIndex(threads);
  const double incremental_build = Seconds(start);
  const size_t total = n + incremental;
  // Measured before the exact search allocates its own large arrays, which would otherwise count
  // as index memory.
  const long rss_index = ResidentKb() - rss_before;

  // Exact answers, timed.
  start = Clock::now();
  std::vector<std::vector<int64_t>> truth(queries);
  for (size_t q = 0; q < queries; q++) truth[q] = Exact(data, total, &query_data[q * kDim], 10);
  const double exact_ms = Seconds(start) * 1000 / queries;

  std::printf(
      "n=%zu (+%zu) threads=%u  first build %.2f s, incremental build %.3f s, index RSS %.1f MB, "
      "exact search %.2f ms/query\n",
      n, incremental, threads, first_build, incremental_build, rss_index / 1024.0, exact_ms);

  // Both settings run on the same built index; only the search property changes between them.
  for (uint32_t ef : {400u, 300u}) {
    seeker->SetProperty(halvex::tovra::kUInt32HnswEfSearch, &ef, nullptr);
    std::vector<double> seek_us, seekk_us;
    size_t hit1 = 0, hit10 = 0;
    for (size_t q = 0; q < queries; q++) {
      const float* query = &query_data[q * kDim];
      halvex::tovra::SpNeighbor neighbor;
      auto t = Clock::now();
      seeker->Seek(kDim, query, &neighbor);
      seek_us.push_back(Seconds(t) * 1e6);
      // A missing neighbour counts as a miss; otherwise the comparison adds 0 or 1.
      hit1 += neighbor && neighbor->Id() == truth[q][0];
      halvex::tovra::SpNeighborQueue queue;
      t = Clock::now();
      seeker->SeekByK(10, kDim, query, &queue);
      seekk_us.push_back(Seconds(t) * 1e6);
      // Reading the queue empties it. The ids in truth[q] are distinct, so each result adds at
      // most 1 and the order of results does not matter.
      for (; queue && !queue->Empty(); queue->Pop()) {
        hit10 += std::count(truth[q].begin(), truth[q].end(), queue->Top()->Id());
      }
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    start = Clock::now();
    for (uint32_t t = 0; t < threads; t++) {
      workers.emplace_back([&] {
        // Workers claim tickets from one shared counter, so no search is done twice or skipped.
        // With 1000 queries there are 4000 tickets, and ticket 2500 searches query 500.
        for (size_t q; (q = next.fetch_add(1)) < queries * 4;) {
          halvex::tovra::SpNeighborQueue queue;
          seeker->SeekByK(10, kDim, &query_data[(q % queries) * kDim], &queue);
        }
      });
    }
    // Joining before the clock is read makes the rate include the last search to finish.
    for (auto& w : workers) w.join();
    const double qps = queries * 4 / Seconds(start);
    std::printf(
        "  efSearch %u: Seek p50 %.0f us p99 %.0f us; SeekByK(10) p50 %.0f us p99 %.0f us; "
        "%.0f queries/s on %u threads; recall@1 %.4f recall@10 %.4f\n",
        ef, Percentile(seek_us, 0.5), Percentile(seek_us, 0.99), Percentile(seekk_us, 0.5),
        Percentile(seekk_us, 0.99), qps, threads, double(hit1) / queries,
        double(hit10) / (queries * 10));
  }

  // The process id keeps benchmarks running at the same time from overwriting each other's file.
  const std::string path = "/tmp/tovra_bench_" + std::to_string(getpid()) + ".hidx";
  start = Clock::now();
  seeker->Export(path.c_str());
  const double export_s = Seconds(start);
  // Opening at the end makes tellg return the file size.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const double megabytes = double(file.tellg()) / (1 << 20);
  halvex::tovra::SpSeeker imported;
  engine->Create(halvex::tovra::kSpFastHnswSeeker, halvex::Any(&imported), params);
  start = Clock::now();
  imported->Import(path.c_str());
  const double import_s = Seconds(start);
  std::remove(path.c_str());
  std::printf("  export %.2f s, import %.2f s, file %.1f MB\n", export_s, import_s, megabytes);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one thread.
  uint32_t threads = std::max(1u, std::thread::hardware_concurrency());
  size_t queries = 1000;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = uint32_t(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--queries") == 0 && i + 1 < argc) {
      queries = size_t(std::atol(argv[++i]));
    } else {
      sizes.push_back(size_t(std::atol(argv[i])));
    }
  }
  if (sizes.empty()) sizes = {10000, 100000};
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show up as each case ends
  std::printf("cores %u\n", std::thread::hardware_concurrency());
  for (size_t n : sizes) RunSize(n, threads, queries);
  return 0;
}
