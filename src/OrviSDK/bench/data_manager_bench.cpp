// The face database's cost: AddFace per second (plain and encrypted, fast search on and off),
// SearchSimilarFace latency on the fast road and by scan, Initialize by rebuild and by cache
// import, and the export's time and size.
// Usage: orvi_data_manager_bench [sizes...] (default 10000), 512-float unit vectors.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "OrviDataManager.h"
#include "OrviSDK/FR_Result.h"
#include "face_test/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using ManagerPtr = BaseObject::scoped_refptr<IOrviDataManager>;

// Reads a steady clock, so a change to the system time during a run can't bend a measurement.
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Draws 512 normally distributed values and divides them by their length, so the vectors point in
// evenly spread directions and have length 1. The squares are summed in double to keep rounding
// small.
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

// One database setup. A null password means a plain database, and the path string must live
// through Open, which passes pointers into it.
struct Run {
  std::string path;
  const char* password;
  uint32_t preference;
};

// Creates and initialises a manager on the run's directory. Only Initialize is timed, and a
// failure there ends the process, so no figures are printed for a database that did not open.
ManagerPtr Open(const Run& run, double* seconds) {
  IOrviDataManager* raw = nullptr;
  OrviDataManager::CreateInstance(&raw);
  ManagerPtr manager(raw);
  // The smart pointer holds its own reference, so the one handed out by CreateInstance is given
  // back here.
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
  // The fixed seed makes the fast and the scan pass query the same faces in the same order.
  std::mt19937 random(7);
  std::vector<double> times;
  for (int i = 0; i < 200; ++i) {
    FR_FaceFeature query = stored[random() % stored.size()];
    FR_SimilarFaceResult results[10] = {};
    for (auto& result : results) result.size = sizeof(result);
    // The count goes in by address, so it is set back to the capacity of 10 before each search.
    int count = 10;
    const auto start = Clock::now();
    manager->SearchSimilarFace(0.5f, -1, &query, results, &count);
    times.push_back(Seconds(start) * 1000);
  }
  std::sort(times.begin(), times.end());
  // With 200 sorted samples, index 198 is the 199th smallest, which leaves one slower search above
  // it.
  std::printf("  SearchSimilarFace K=10 %-5s p50 %.2f ms  p99 %.2f ms\n", road, times[100],
              times[198]);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes.push_back(10000);
  for (int n : sizes) {
    std::printf("n = %d\n", n);
    // Seeded anew for each size, and the faces are shared by the four setups below, so their
    // figures differ by setup and not by data.
    std::mt19937 random(1);
    std::vector<FR_FaceFeature> faces;
    for (int i = 0; i < n; ++i) faces.push_back(RandomUnit(random));
    for (const char* password : {static_cast<const char*>(nullptr), "Bench-pass1"}) {
      for (uint32_t preference : {0u, 2u}) {
        // A new directory for each setup keeps faces from an earlier one out of the database.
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
        // Encrypted setups are measured for AddFace only, and the export and Initialize timings
        // below need fast search on.
        if (password != nullptr) continue;
        Latency(manager.get(), faces, preference == 0 ? "fast" : "scan");
        if (preference != 0) continue;
        auto exportStart = Clock::now();
        manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr);
        // Zeroed first, so the size prints as 0.0 MB when the cache file can't be found.
        struct stat info {};
        ::stat((run.path + "/Halvex/OrviSDK/db/cache/index_data9_0.dat").c_str(), &info);
        std::printf("  export %.2f s, %.1f MB\n", Seconds(exportStart), info.st_size / 1e6);
        // Closes the database before a second manager opens the same directory.
        manager->Finalize();
        double seconds = 0;
        Open(run, &seconds);
        std::printf("  Initialize by cache import %.2f s\n", seconds);
        // The import is switched off on one instance and the next one is timed, so the figure
        // relies on the setting outlasting the instance that made it.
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
