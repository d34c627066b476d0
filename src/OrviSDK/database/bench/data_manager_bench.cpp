// The face database's cost: AddFace per second (plain and encrypted, fast search on and off),
// SearchSimilarFace latency on the fast road and by scan, Initialize by rebuild and by cache
// import, and the export's time and size.
// Usage: orvi_data_manager_bench [sizes...] (default 10000), 512-float unit vectors.
//
// orvi_data_manager_bench --roads [sizes...] [--queries Q] instead sets the search roads beside
// an exact scan with the same vectorised distance, on the stored vectors and queries of
// tovra_bench: the scan road, Initialize with fast search on (the index rebuilt from the file)
// and the fast road, SearchSimilarFace K 10 over all collections with every face a candidate,
// and over the one collection that holds them.
//
// orvi_data_manager_bench --load N ADDED DELETED measures a fast start of N exported faces with
// ADDED faces added and DELETED deleted since, while another program adds a face every 50 ms.
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "OrviDataManager.h"
#include "OrviSDK/FR_Result.h"
#include "face_test/temp_dir.h"
#include "tovra/bench/search_bench_data.h"

namespace {

using ManagerPtr = BaseObject::scoped_refptr<IOrviDataManager>;
using search_bench::Clock;
using search_bench::Seconds;

FR_FaceFeature RandomUnit(std::mt19937& random) {
  FR_FaceFeature feature{};
  feature.size = sizeof(feature);
  feature.featureType = 9;
  feature.featureSize = 512;
  std::normal_distribution<float> normal;
  double sum = 0;
  for (int i = 0; i < 512; ++i) {
    feature.featureData[i] = normal(random);
    sum += feature.featureData[i] * feature.featureData[i];
  }
  for (int i = 0; i < 512; ++i) feature.featureData[i] /= static_cast<float>(std::sqrt(sum));
  return feature;
}

struct Run {
  std::string path;
  const char* password;
  uint32_t preference;
};

ManagerPtr Open(const Run& run, double* seconds) {
  IOrviDataManager* raw = nullptr;
  OrviDataManager::CreateInstance(&raw);
  ManagerPtr manager(raw);
  raw->Release();
  FR_DataManagerConfig config{};
  config.size = sizeof(config);
  config.appBundlePath = config.appDataPath = config.appCachePath = run.path.c_str();
  config.useDatabasePassword = run.password != nullptr;
  config.databasePassword = run.password;
  config.preference = run.preference;
  FR_FaceFeatureScheme scheme{};
  scheme.size = sizeof(scheme);
  scheme.featureType = 9;
  const auto start = Clock::now();
  if (manager->Initialize(&config, &scheme) != FR_OK) std::exit(1);
  if (seconds != nullptr) *seconds = Seconds(start);
  return manager;
}

// Median and 99th percentile in milliseconds of 200 searches for noisy copies of stored faces.
void Latency(IOrviDataManager* manager, const std::vector<FR_FaceFeature>& stored,
             const char* road) {
  std::mt19937 random(7);
  std::vector<double> times;
  for (int i = 0; i < 200; ++i) {
    FR_FaceFeature query = stored[random() % stored.size()];
    FR_SimilarFaceResult results[10] = {};
    for (auto& result : results) result.size = sizeof(result);
    int count = 10;
    const auto start = Clock::now();
    manager->SearchSimilarFace(0.5f, -1, &query, results, &count);
    times.push_back(Seconds(start) * 1000);
  }
  std::sort(times.begin(), times.end());
  std::printf("  SearchSimilarFace K=10 %-5s p50 %.2f ms  p99 %.2f ms\n", road, times[100],
              times[198]);
}

// Each query of `set` through SearchSimilarFace; the mean milliseconds of all but the first
// search, and the first on its own (a scan then makes its feature array).
struct RoadFigures {
  double firstMs = 0, meanMs = 0;
  search_bench::Recall recall;
};

RoadFigures SearchRoad(IOrviDataManager* manager, const search_bench::QuerySet& set,
                       const std::vector<std::vector<int64_t>>& exact, int64_t firstFaceId,
                       int64_t collection = -1) {
  RoadFigures figures;
  std::vector<std::vector<int64_t>> found(exact.size());
  std::vector<double> ms;
  for (size_t q = 0; q < exact.size(); ++q) {
    FR_FaceFeature query{};
    query.size = sizeof(query);
    query.featureType = 9;
    query.featureSize = search_bench::kDim;
    std::copy_n(&set.values[q * search_bench::kDim], search_bench::kDim, query.featureData);
    FR_SimilarFaceResult results[search_bench::kNearest] = {};
    for (auto& result : results) result.size = sizeof(result);
    int count = search_bench::kNearest;
    const auto start = Clock::now();
    const int32_t rc = manager->SearchSimilarFace(0.0f, collection, &query, results, &count);
    const double elapsed = Seconds(start) * 1000;
    if (q == 0) {
      figures.firstMs = elapsed;
    } else {
      ms.push_back(elapsed);
    }
    if (rc != FR_OK) continue;
    for (int i = 0; i < count; ++i) found[q].push_back(results[i].faceId - firstFaceId);
  }
  figures.meanMs = search_bench::Mean(ms);
  figures.recall = search_bench::RecallOf(exact, found);
  return figures;
}

void Roads(size_t n, size_t queries) {
  // The vectors and queries of tovra_bench for the same size.
  std::mt19937 random(42 + n);
  const size_t extra = std::max<size_t>(1, n / 100);  // tovra_bench's incremental build
  const std::vector<float> data = search_bench::UnitVectors(n + extra, random);
  const std::vector<float> stored(data.begin(), data.begin() + n * search_bench::kDim);
  const std::vector<search_bench::QuerySet> sets = search_bench::Queries(stored, queries, random);
  std::printf("n = %zu, distance road %s\n", n,
              halvex::tovra::L2RoadName(halvex::tovra::FastestL2Road()));

  face_test::TempDir dir;
  const Run scan{dir.path().string(), nullptr, kDataManagerPreferenceNoFastSearch};
  ManagerPtr manager = Open(scan, nullptr);
  int64_t collection = 0, firstFaceId = 0;
  manager->CreateFaceCollection("bench", &collection);
  for (size_t i = 0; i < n; ++i) {
    FR_FaceFeature face{};
    face.size = sizeof(face);
    face.featureType = 9;
    face.featureSize = search_bench::kDim;
    std::copy_n(&stored[i * search_bench::kDim], search_bench::kDim, face.featureData);
    int64_t id = 0;
    if (manager->AddFace(collection, &face, &id) != FR_OK) std::exit(1);
    if (i == 0) firstFaceId = id;
  }

  std::vector<std::vector<std::vector<int64_t>>> exact(sets.size());
  for (size_t s = 0; s < sets.size(); ++s) {
    exact[s].resize(queries);
    const auto start = Clock::now();
    for (size_t q = 0; q < queries; ++q) {
      const float* query = &sets[s].values[q * search_bench::kDim];
      exact[s][q] = search_bench::ExactNearest(stored.data(), n, query);
    }
    std::printf("  %-9s exact loop %.2f ms/query\n", sets[s].name, Seconds(start) * 1000 / queries);
  }
  for (size_t s = 0; s < sets.size(); ++s) {
    const RoadFigures road = SearchRoad(manager.get(), sets[s], exact[s], firstFaceId);
    std::printf("  %-9s scan road %.2f ms/query (first %.2f ms); recall@1 %.2f recall@10 %.3f\n",
                sets[s].name, road.meanMs, road.firstMs, road.recall.at1, road.recall.at10);
    const RoadFigures one = SearchRoad(manager.get(), sets[s], exact[s], firstFaceId, collection);
    std::printf("  %-9s scan road, the one collection %.2f ms/query\n", sets[s].name, one.meanMs);
  }
  manager->Finalize();
  manager = ManagerPtr();

  const Run fast{scan.path, nullptr, 0};
  double seconds = 0;
  manager = Open(fast, &seconds);
  std::printf("  Initialize with fast search on, index rebuilt from the file: %.1f s\n", seconds);
  for (size_t s = 0; s < sets.size(); ++s) {
    const RoadFigures road = SearchRoad(manager.get(), sets[s], exact[s], firstFaceId);
    std::printf("  %-9s fast road %.2f ms/query; recall@1 %.2f recall@10 %.3f\n", sets[s].name,
                road.meanMs, road.recall.at1, road.recall.at10);
    // One collection is scanned also with fast search on: the vectors the index holds are
    // measured where they lie.
    const RoadFigures one = SearchRoad(manager.get(), sets[s], exact[s], firstFaceId, collection);
    std::printf("  %-9s fast object, the one collection %.2f ms/query; recall@1 %.2f\n",
                sets[s].name, one.meanMs, one.recall.at1);
  }
}

// Adds faces to collection 1 of `path` one every 50 ms until `stop` is readable; writes the
// number of calls, of failed calls and the longest call in milliseconds to `report`.
[[noreturn]] void SteadyWriter(const std::string& path, int stop, int report) {
  ManagerPtr manager = Open(Run{path, nullptr, kDataManagerPreferenceNoFastSearch}, nullptr);
  std::mt19937 random(99);
  int64_t figures[3] = {0, 0, 0};
  for (;;) {
    pollfd done{stop, POLLIN, 0};
    if (::poll(&done, 1, 50) == 1) break;
    const FR_FaceFeature face = RandomUnit(random);
    int64_t id = 0;
    const auto start = Clock::now();
    figures[1] += manager->AddFace(1, &face, &id) != FR_OK;
    figures[2] = std::max<int64_t>(figures[2], static_cast<int64_t>(Seconds(start) * 1000));
    ++figures[0];
  }
  if (::write(report, figures, sizeof(figures)) != static_cast<ssize_t>(sizeof(figures))) {
    std::_Exit(1);
  }
  std::_Exit(0);
}

// A fast start of `n` exported faces with `added` faces added and `deleted` deleted since by a
// program without fast search, while another program adds a face every 50 ms.
void LoadWhileWriting(size_t n, size_t added, size_t deleted) {
  face_test::TempDir dir;
  const Run scan{dir.path().string(), nullptr, kDataManagerPreferenceNoFastSearch};
  std::mt19937 random(3);
  {
    ManagerPtr manager = Open(scan, nullptr);
    int64_t collection = 0, id = 0;
    manager->CreateFaceCollection("bench", &collection);
    for (size_t i = 0; i < n; ++i) {
      const FR_FaceFeature face = RandomUnit(random);
      manager->AddFace(collection, &face, &id);
    }
  }
  double seconds = 0;
  {
    ManagerPtr fast = Open(Run{scan.path, nullptr, 0}, &seconds);
    std::printf("n = %zu: Initialize by rebuild %.1f s\n", n, seconds);
    if (fast->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr) != FR_OK) {
      std::exit(1);
    }
  }
  {
    ManagerPtr manager = Open(scan, nullptr);
    int64_t id = 0;
    for (size_t i = 0; i < added; ++i) {
      const FR_FaceFeature face = RandomUnit(random);
      manager->AddFace(1, &face, &id);
    }
    for (size_t i = 0; i < deleted; ++i) manager->DeleteFace(static_cast<int64_t>(2 * i + 1));
  }
  int stop[2], report[2];
  if (::pipe(stop) != 0 || ::pipe(report) != 0) std::exit(1);
  const pid_t writer = ::fork();
  if (writer == 0) SteadyWriter(scan.path, stop[0], report[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ManagerPtr fast = Open(Run{scan.path, nullptr, 0}, &seconds);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (::write(stop[1], "x", 1) != 1) std::exit(1);
  int64_t figures[3] = {0, 0, 0};
  if (::read(report[0], figures, sizeof(figures)) != static_cast<ssize_t>(sizeof(figures))) {
    std::exit(1);
  }
  ::waitpid(writer, nullptr, 0);
  std::printf(
      "  +%zu added, %zu deleted since the export: Initialize by import %.1f s; the other "
      "program's AddFace every 50 ms meanwhile: %lld calls, %lld failed, longest %lld ms\n",
      added, deleted, seconds, static_cast<long long>(figures[0]),
      static_cast<long long>(figures[1]), static_cast<long long>(figures[2]));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show up as each case ends
  bool roads = false;
  size_t queries = 100;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--load") == 0 && i + 3 < argc) {
      LoadWhileWriting(static_cast<size_t>(std::atol(argv[i + 1])),
                       static_cast<size_t>(std::atol(argv[i + 2])),
                       static_cast<size_t>(std::atol(argv[i + 3])));
      return 0;
    }
    if (std::strcmp(argv[i], "--roads") == 0) {
      roads = true;
    } else if (std::strcmp(argv[i], "--queries") == 0 && i + 1 < argc) {
      queries = static_cast<size_t>(std::atol(argv[++i]));
    } else {
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (sizes.empty()) sizes.push_back(10000);
  if (roads) {
    for (int n : sizes) Roads(static_cast<size_t>(n), queries);
    return 0;
  }
  for (int n : sizes) {
    std::printf("n = %d\n", n);
    std::mt19937 random(1);
    std::vector<FR_FaceFeature> faces;
    for (int i = 0; i < n; ++i) faces.push_back(RandomUnit(random));
    for (const char* password : {static_cast<const char*>(nullptr), "Bench-pass1"}) {
      for (uint32_t preference : {0u, 2u}) {
        face_test::TempDir dir;
        const Run run{dir.path().string(), password, preference};
        ManagerPtr manager = Open(run, nullptr);
        int64_t collection = 0, id = 0;
        manager->CreateFaceCollection("bench", &collection);
        const auto start = Clock::now();
        for (const FR_FaceFeature& face : faces) manager->AddFace(collection, &face, &id);
        std::printf("  AddFace %s, fast search %s: %.0f faces/s\n",
                    password ? "encrypted" : "plain", preference == 0 ? "on " : "off",
                    n / Seconds(start));
        if (password != nullptr) continue;
        Latency(manager.get(), faces, preference == 0 ? "fast" : "scan");
        if (preference != 0) continue;
        auto exportStart = Clock::now();
        manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr);
        struct stat info {};
        ::stat((run.path + "/Halvex/OrviSDK/db/cache/index_data9_0.dat").c_str(), &info);
        std::printf("  export %.2f s, %.1f MB\n", Seconds(exportStart), info.st_size / 1e6);
        manager->Finalize();
        double seconds = 0;
        Open(run, &seconds);
        std::printf("  Initialize by cache import %.2f s\n", seconds);
        bool off = false;
        manager = Open(run, nullptr);
        manager->SetProperty("FaceDataManager::EnableImportFastSearchCache", &off, nullptr);
        manager->Finalize();
        Open(run, &seconds);
        std::printf("  Initialize by rebuild %.2f s\n", seconds);
      }
    }
  }
  return 0;
}
