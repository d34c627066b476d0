// Build, search and file figures of the tovra HNSW seeker with the face database's parameters
// (M 72, efConstruction 200) on 512-float unit vectors (normalised Gaussians), beside an exact
// scan with the same vectorised distance. Two kinds of queries: random unit vectors, and near
// copies of stored vectors (cosine 0.8). SeekByK(10) at efSearch 400 (the face database's) and
// 100, with recall@1 and recall@10 against the exact answer.
//
// Usage: tovra_bench [sizes...] [--threads N] [--queries Q]
//        tovra_bench --replay N BATCH [--threads N]
//   sizes default to 10000 100000; threads default to 0 (the build's own choice: every hardware
//   thread but one); 100 queries of each kind by default. --replay measures a batch of BATCH
//   faces into an imported index of N with a share of it deleted, on each insertion road.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tovra/bench/search_bench_data.h"
#include "tovra/dict.h"
#include "tovra/fast_hnsw_seeker.h"
#include "tovra/parallel_for.h"
#include "tovra/tovra.h"
#include "tovra/tovra_keys.h"

namespace halvex {
namespace tovra {

// The bench's window on a seeker's index, to insert through hnswlib on a chosen number of threads.
class FastHnswSeekerPeer {
 public:
  static HnswIndex* Index(Seeker* seeker) {
    return static_cast<FastHnswSeeker*>(seeker)->msp_index.Get();
  }
};

}  // namespace tovra
}  // namespace halvex

namespace {

using search_bench::Clock;
using search_bench::kDim;
using search_bench::Seconds;

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

halvex::tovra::SpSeeker MakeSeeker(const halvex::tovra::SpTovra& engine) {
  halvex::Dict params;
  params.Set(halvex::tovra::kUInt32Dimension, halvex::Any(kDim));
  params.Set(halvex::tovra::kUInt32HnswM, halvex::Any(72u));
  params.Set(halvex::tovra::kUInt32HnswEfConstruction, halvex::Any(200u));
  params.Set(halvex::tovra::kUInt32HnswEfSearch, halvex::Any(400u));
  halvex::tovra::SpSeeker seeker;
  engine->Create(halvex::tovra::kSpFastHnswSeeker, halvex::Any(&seeker), params);
  return seeker;
}

void RunSize(size_t n, uint32_t threads, size_t queries) {
  std::mt19937 random(42 + n);
  const size_t incremental = std::max<size_t>(1, n / 100);
  const std::vector<float> data = search_bench::UnitVectors(n + incremental, random);
  const std::vector<float> stored(data.begin(), data.begin() + n * kDim);
  const std::vector<search_bench::QuerySet> sets = search_bench::Queries(stored, queries, random);

  halvex::tovra::SpTovra engine;
  CreateTovra(&engine);
  halvex::tovra::SpSeeker seeker = MakeSeeker(engine);
  const long rss_before = ResidentKb();
  for (size_t i = 0; i < n; i++) seeker->Add(int64_t(i), 0, kDim, &data[i * kDim]);
  auto start = Clock::now();
  double cpu = search_bench::CpuSeconds();
  seeker->BuildIndex(threads);
  const double build = Seconds(start);
  const double build_cpu = search_bench::CpuSeconds() - cpu;
  const long rss_index = ResidentKb() - rss_before;
  std::printf("n=%zu: distance road %s; build %.2f s (%.0f s of CPU, threads %u), index RSS "
              "%.1f MB\n",
              n, halvex::tovra::L2RoadName(halvex::tovra::FastestL2Road()), build, build_cpu,
              threads, rss_index / 1024.0);

  for (const search_bench::QuerySet& set : sets) {
    std::vector<std::vector<int64_t>> exact(queries);
    start = Clock::now();
    for (size_t q = 0; q < queries; q++) {
      exact[q] = search_bench::ExactNearest(stored.data(), n, &set.values[q * kDim]);
    }
    const double exact_ms = Seconds(start) * 1000 / queries;
    std::printf("  %-9s exact scan %.2f ms/query\n", set.name, exact_ms);
    for (uint32_t ef : {400u, 100u}) {
      seeker->SetProperty(halvex::tovra::kUInt32HnswEfSearch, &ef, nullptr);
      std::vector<std::vector<int64_t>> found(queries);
      std::vector<double> ms;
      for (size_t q = 0; q < queries; q++) {
        halvex::tovra::SpNeighborQueue queue;
        const auto t = Clock::now();
        seeker->SeekByK(search_bench::kNearest, kDim, &set.values[q * kDim], &queue);
        ms.push_back(Seconds(t) * 1000);
        for (; queue && !queue->Empty(); queue->Pop()) found[q].push_back(queue->Top()->Id());
        std::reverse(found[q].begin(), found[q].end());
      }
      const search_bench::Recall recall = search_bench::RecallOf(exact, found);
      std::printf(
          "  %-9s SeekByK(10) efSearch %u: mean %.2f ms p50 %.2f ms p99 %.2f ms, speed-up over "
          "the scan %.1f; recall@1 %.2f recall@10 %.3f\n",
          set.name, ef, search_bench::Mean(ms), search_bench::Percentile(ms, 0.5),
          search_bench::Percentile(ms, 0.99), exact_ms / search_bench::Mean(ms), recall.at1,
          recall.at10);
    }
  }

  for (size_t i = n; i < n + incremental; i++) seeker->Add(int64_t(i), 0, kDim, &data[i * kDim]);
  start = Clock::now();
  seeker->BuildIndex(threads);
  std::printf("  +%zu build %.2f s\n", incremental, Seconds(start));

  const std::string path = "/tmp/tovra_bench_" + std::to_string(getpid()) + ".hidx";
  start = Clock::now();
  seeker->Export(path.c_str());
  const double export_s = Seconds(start);
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const double megabytes = double(file.tellg()) / (1 << 20);
  halvex::tovra::SpSeeker imported = MakeSeeker(engine);
  start = Clock::now();
  imported->Import(path.c_str());
  const double import_s = Seconds(start);
  std::remove(path.c_str());
  std::printf("  export %.2f s, import %.2f s, file %.1f MB\n", export_s, import_s, megabytes);
}

using RawIndex = halvex::tovra::HnswIndex;
using Road = halvex::tovra::FastHnswSeeker::InsertRoad;

const char* RoadName(Road road) {
  switch (road) {
    case Road::kParallel: return "workers";
    case Road::kOneThread: return "one thread";
    case Road::kCompact: return "compact rebuild";
  }
  return "?";
}

// How many of `ids` a search with their own vector does not find first.
size_t Misses(halvex::tovra::Seeker* seeker, const std::vector<float>& data,
              const std::vector<int64_t>& ids) {
  size_t misses = 0;
  for (int64_t id : ids) {
    halvex::tovra::SpNeighbor found;
    if (seeker->Seek(kDim, &data[size_t(id) * kDim], &found) != halvex::S_HALVEX_OK ||
        found->Id() != id) {
      ++misses;
    }
  }
  return misses;
}

// A batch of `batch` faces into an imported index of `n` of which a share was deleted first, as a
// fast start replays the faces added since the export: on every worker, on one thread, and on
// the road the seeker chooses (which may rebuild the index compactly on every worker).
void RunReplay(size_t n, size_t batch, uint32_t threads) {
  std::mt19937 random(7 + n);
  const std::vector<float> data = search_bench::UnitVectors(n + batch, random);
  halvex::tovra::SpTovra engine;
  CreateTovra(&engine);
  const std::string path = "/tmp/tovra_bench_replay_" + std::to_string(getpid()) + ".hidx";
  {
    halvex::tovra::SpSeeker seeker = MakeSeeker(engine);
    for (size_t i = 0; i < n; i++) seeker->Add(int64_t(i), 0, kDim, &data[i * kDim]);
    const auto start = Clock::now();
    seeker->BuildIndex(threads);
    std::printf("replay: base index of %zu built in %.1f s\n", n, Seconds(start));
    seeker->Export(path.c_str());
  }
  uint64_t workers = threads;
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency() - 1);
  std::vector<int64_t> order(n);
  for (size_t i = 0; i < n; i++) order[i] = int64_t(i);
  std::shuffle(order.begin(), order.end(), random);
  std::vector<int64_t> added;
  for (size_t i = n; i < n + batch; i++) added.push_back(int64_t(i));
  for (const double share : {0.0, 1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 3.0 / 4}) {
    const size_t deleted = size_t(share * n);
    const std::vector<int64_t> gone(order.begin(), order.begin() + deleted);
    std::vector<int64_t> kept(order.begin() + deleted, order.end());
    kept.resize(std::min<size_t>(kept.size(), 200));
    const Road chosen = halvex::tovra::FastHnswSeeker::ChooseInsertRoad(n, deleted, batch, workers);
    for (const uint32_t road_threads : {uint32_t(workers), 1u, 0u}) {
      halvex::tovra::SpSeeker seeker = MakeSeeker(engine);
      seeker->Import(path.c_str());
      for (int64_t id : gone) seeker->Remove(id);
      seeker->BuildIndex(1);
      double seconds = 0;
      if (road_threads == 0) {
        for (int64_t id : added) seeker->Add(id, 0, kDim, &data[size_t(id) * kDim]);
        const auto start = Clock::now();
        seeker->BuildIndex(threads);
        seconds = Seconds(start);
      } else {
        // hnswlib's own insertion on the given threads, whatever the deleted share.
        RawIndex* index = halvex::tovra::FastHnswSeekerPeer::Index(seeker.Get());
        const auto start = Clock::now();
        index->resizeIndex(halvex::tovra::FastHnswSeeker::GetMaximumIndexCaps(n + batch));
        halvex::tovra::ParallelFor(0, batch, road_threads, [&](uint64_t i) {
          index->addObjectPoint(&data[size_t(added[i]) * kDim],
                                hnswlib::Object{uint64_t(added[i]), 0});
        });
        seconds = Seconds(start);
      }
      std::printf(
          "  deleted %4.1f %%, +%zu on %-24s %6.2f s; missed by their own vector: %zu of the "
          "batch, %zu of %zu older faces\n",
          share * 100, batch,
          road_threads == 0 ? (std::string("its road (") + RoadName(chosen) + ")").c_str()
                            : (road_threads == 1 ? "one thread" : "every worker"),
          seconds, Misses(seeker.Get(), data, added), Misses(seeker.Get(), data, kept),
          kept.size());
    }
  }
  std::remove(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  uint32_t threads = 0;
  size_t queries = 100;
  size_t replay = 0, batch = 0;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--replay") == 0 && i + 2 < argc) {
      replay = size_t(std::atol(argv[++i]));
      batch = size_t(std::atol(argv[++i]));
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = uint32_t(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--queries") == 0 && i + 1 < argc) {
      queries = size_t(std::atol(argv[++i]));
    } else {
      sizes.push_back(size_t(std::atol(argv[i])));
    }
  }
  if (sizes.empty()) sizes = {10000, 100000};
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show up as each case ends
  std::printf("hardware threads %u\n", std::thread::hardware_concurrency());
  if (replay > 0) {
    RunReplay(replay, batch, threads);
    return 0;
  }
  for (size_t n : sizes) RunSize(n, threads, queries);
  return 0;
}
