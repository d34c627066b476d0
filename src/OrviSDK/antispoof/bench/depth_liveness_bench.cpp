// Time of depth liveness on 640 x 480 depth maps with the test bundle's linear one-class models:
// the engine's Predict for one face, and the detector's Detect for 1, 4 and 10 faces (detection
// mode 0, camera "d415"). Prints the median of each.
//
// Usage: depth_liveness_bench [runs, default 50]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../test/depth_liveness_fixture.h"
#include "DepthLivenessDetector.h"
#include "das_engine_imp.h"

namespace {

using BenchClock = std::chrono::steady_clock;

// Times each run separately and sorts the times, so a few slow outliers barely move the result.
// For an even count it takes the upper of the two middle values: 50 runs give times[25], the 26th
// smallest. `runs` must be at least 1, or times[0] would not exist.
template <class Work>
double MedianMs(int runs, Work work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = BenchClock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(BenchClock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which the lower bound turns into one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  depth_fixture::Bundle bundle;
  cv::Mat map = depth_fixture::BumpyMap(600);
  // Named strings, because both configs below hold only their c_str() pointers, which must stay
  // valid while Initialize reads them.
  const std::string path = bundle.path();
  const std::string data = bundle / "data";
  const std::string cache = bundle / "cache";

  DasEngineImp engine;
  const FR_DasEngineConfig engineConfig{40, path.c_str(), data.c_str(), cache.c_str(), "d415"};
  if (!engine.Initialize(&engineConfig)) return 1;
  const FR_FaceLandmark landmark = depth_fixture::Landmark();
  HVF::HVFFace face{};
  // Predict reads only the five points of a face, so the box can stay zero; the box matters to
  // calibration alone.
  for (int k = 0; k < 5; ++k) face.points[k] = {landmark.points[k].x, landmark.points[k].y};
  const HVF::HVFPose pose{0, 0, 0};
  DasLivenessStatus status = DAS_UNDETERMINED;
  std::printf("Predict, 1 face: %.3f ms\n", MedianMs(runs, [&] {
                // Rows come before columns: 480 high, 640 wide.
                engine.Predict(map.ptr<uint16_t>(0), 480, 640, &face, &pose, 1, &status);
              }));

  IOrviLivenessDetector* detector = nullptr;
  if (!DepthLivenessDetector::CreateInstance(&detector)) return 1;
  FR_LivenessDetectorConfig config{};
  config.size = sizeof(config);
  config.appBundlePath = path.c_str();
  config.appDataPath = data.c_str();
  config.appCachePath = cache.c_str();
  config.depthCamId = "d415";
  if (detector->Initialize(&config) != 0) return 1;
  for (uint32_t count : {1u, 4u, 10u}) {
    // Repeats one identical face, so that the three timings differ by the number of faces and not
    // by their content.
    std::vector<FR_Rectangle> boxes(count, depth_fixture::Box());
    std::vector<FR_FaceLandmark> landmarks(count, landmark);
    std::vector<FR_Pose> poses(count, FR_Pose{0, 0, 0});
    std::vector<FR_FaceLivenessResult> results(count, FR_FaceLivenessResult{12, 0, 0});
    FR_LivenessDetectConfig detect{};
    detect.size = sizeof(detect);
    // The detect record only points into these vectors, which live until the end of the loop body,
    // past the last timed call.
    detect.faceLandmarks = landmarks.data();
    detect.facePoses = poses.data();
    FR_DepthMap depth = depth_fixture::DepthMap(map);
    std::printf("Detect, %u faces: %.3f ms\n", count, MedianMs(runs, [&] {
                  detector->Detect(&detect, nullptr, &depth, boxes.data(), count, results.data());
                }));
  }
  // Gives back the reference received from CreateInstance, after the last Detect.
  detector->Release();
  return 0;
}
