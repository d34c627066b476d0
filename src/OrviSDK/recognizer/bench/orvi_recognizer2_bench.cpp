// Time of the image recognizer's Initialize on the CPU over the synthetic bundle (every model of
// the set-up: detector, mask occlusion, pose, attributes, identity features), for extraction
// levels 10 (one identity model) and 0 (the fifteen-level search, masked-face model included):
// the first Initialize of the process, and Initialize again after Finalize.
//
// Usage: orvi_recognizer2_bench [runs after Finalize, default 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "OrviFactory.h"
#include "OrviSDK/IOrviRecognizer.h"
#include "face_test/build_dir.h"
#include "face_test/orvi_bundle_writer.h"
#include "face_test/temp_dir.h"

namespace {

using BenchClock = std::chrono::steady_clock;

double ElapsedMs(BenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

int BenchLevel(const face_test::OrviBundleWriter& bundle, const std::string& data, int level,
               int runs) {
  void* out = nullptr;
  if (OrviFactory::CreateInstance(27, &out) != 0) return 1;
  auto* recognizer = static_cast<IOrviRecognizer*>(out);
  const std::string path = bundle.path();
  FR_RecognizerConfig config{};
  config.size = sizeof(config);
  config.appBundlePath = path.c_str();
  config.appDataPath = data.c_str();
  config.appCachePath = data.c_str();
  config.detectionModelSpeedLevel = 1;
  config.extractionModelSpeedLevel = level;
  auto start = BenchClock::now();
  if (recognizer->Initialize(&config) != 0) return 2;
  const double first = ElapsedMs(start);
  std::vector<double> again;
  for (int i = 0; i < runs; ++i) {
    recognizer->Finalize();
    start = BenchClock::now();
    if (recognizer->Initialize(&config) != 0) return 3;
    again.push_back(ElapsedMs(start));
  }
  recognizer->Release();
  std::sort(again.begin(), again.end());
  std::printf("level %3d: first Initialize %8.1f ms, after Finalize median %8.1f ms (%d runs)\n",
              level, first, again.empty() ? 0.0 : again[again.size() / 2], runs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  face_test::OrviBundleWriter bundle(face_test::BuildDir() / "lib" / "libondra.so");
  face_test::TempDir data;
  for (int level : {10, 0}) {
    const int result = BenchLevel(bundle, data.path().string(), level, runs);
    if (result != 0) {
      std::fprintf(stderr, "Initialize failed at level %d (%d)\n", level, result);
      return result;
    }
  }
  return 0;
}
