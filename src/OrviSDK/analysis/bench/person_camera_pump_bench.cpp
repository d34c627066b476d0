// The person camera recognizer's frame pump with 1, 4 and 16 cameras pushing 30 frames per
// second to a stand-in detector that answers after a fixed latency: results per second, the
// latency from a frame's push to its result (median and 99th percentile) and the share of
// frames that were not analysed (one frame in flight per camera).
//
// Usage: person_camera_pump_bench [seconds per case, default 3] [detector latency ms, default 20]
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogMessage.h"
#include "OrviPersonCameraRecognizer.h"
#include "face_test/temp_dir.h"
#include "fake_ondra/fake_ondra_script.h"

namespace {

// Uses the steady clock so that changes of the system time cannot distort a latency. The value is
// subtracted from in OnPersonDetected, so the push time in reserved2 must come from the same
// clock, in microseconds.
uint64_t PumpBenchNowUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

class PumpBenchCallback : public IOrviPersonCameraRecognizerCallback {
 public:
  void OnPersonDetected(uint64_t camera_id, const FR_VideoFrameInfo* info,
                        const FR_PersonDetectionResult*) override {
    // Read before taking the lock, so that waiting for other callbacks does not count as detector
    // latency.
    const uint64_t now = PumpBenchNowUs();
    std::lock_guard<std::mutex> lock(mutex_);
    latencies_ms_.push_back(static_cast<double>(now - info->reserved2) / 1000.0);
    uint64_t& last = last_frame_[camera_id];
    // Answers may arrive out of order, so the highest frame number is kept; Report takes it as the
    // number of frames the camera has pushed.
    last = std::max(last, info->frameNumber);
  }
  void OnDetectionError(int32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++errors_;
  }
  void Report(int cameras, double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sorts a copy, which leaves the collected values in order of arrival.
    std::vector<double> sorted = latencies_ms_;
    std::sort(sorted.begin(), sorted.end());
    // Frames pushed after a camera's last result are not in this sum, and a camera without results
    // adds nothing. Example: a highest number of 90 with 60 results gives 100 * (1 - 60 / 90) =
    // 33.3 % not analysed.
    uint64_t pushed = 0;
    for (const auto& entry : last_frame_) pushed += entry.second;
    const double results = static_cast<double>(sorted.size());
    // With an even count this picks the upper of the two middle values. The 99th percentile uses
    // index size * 99 / 100, for example 198 of 200 values, which stays below the size for any
    // non-empty list.
    const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    const double p99 = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
    const double dropped = pushed == 0 ? 0 : 100.0 * (1.0 - results / static_cast<double>(pushed));
    std::printf(
        "%2d cameras: %7.1f results/s, latency median %6.1f ms, p99 %6.1f ms, "
        "frames not analysed %5.1f %%, errors %d\n",
        cameras, results / seconds, median, p99, dropped, errors_);
  }

 private:
  std::mutex mutex_;
  std::vector<double> latencies_ms_;
  std::map<uint64_t, uint64_t> last_frame_;
  int errors_ = 0;
};

// Runs one case from a fresh recognizer to its printed line. Returns 1 when the recognizer cannot
// be created or initialized, else 0.
int RunPumpBenchCase(const std::string& bundle, int cameras, double seconds) {
  // Rewrites the camera script for this case, one line per camera. The temporary stream is
  // destroyed at the end of the statement, so the file is complete and closed before the
  // recognizer is created.
  std::ofstream(bundle + "/libHVCVCamera.script") << [&] {
    std::string script = "frames\nframe_interval 33\n";
    for (int i = 0; i < cameras; ++i) {
      script += "camera " + std::to_string(i) + "|Cam" + std::to_string(i) + "|/dev/video" +
                std::to_string(i) + "\n";
    }
    return script;
  }();
  face_test::TempDir data;
  // A named string, because the configuration holds bare pointers into it during Initialize.
  const std::string data_path = data.path().string();
  IOrviPersonCameraRecognizer* recognizer = nullptr;
  if (!OrviPersonCameraRecognizer::CreateInstance(&recognizer)) return 1;
  FR_PersonCameraRecognizerConfig config{};
  config.size = sizeof(config);
  config.appBundlePath = bundle.c_str();
  config.appDataPath = data_path.c_str();
  config.appCachePath = data_path.c_str();
  config.maxNumOfCameras = static_cast<uint32_t>(cameras);
  config.maxFrameWidth = 640;
  config.maxFrameHeight = 480;
  // Declared outside the loop and the set-up so that it outlives Finalize and Release below, while
  // answers may still arrive.
  PumpBenchCallback callback;
  if (recognizer->Initialize(&config, 0, &callback) != 0) {
    std::fprintf(stderr, "set-up failed\n");
    recognizer->Release();
    return 1;
  }
  std::vector<IOrviCameraCapturer*> capturers;
  for (int i = 0; i < cameras; ++i) {
    const FR_CameraCapturerConfig capturer_config{8, 1};
    IOrviCameraCapturer* capturer = nullptr;
    uint64_t id = 0;
    // A capturer that cannot be made ends the loop; the case then runs with those already started.
    if (recognizer->CreateCameraCapturer(i, &capturer_config, &capturer, &id) != 0) break;
    FR_CaptureConfig capture{};
    capture.size = sizeof(capture);
    capturer->Start(&capture, nullptr);
    capturers.push_back(capturer);
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // All capturers stop before the report, so no new frames are pushed while the numbers are
  // computed. They are released before the recognizer that made them is finalized.
  for (IOrviCameraCapturer* capturer : capturers) capturer->Stop();
  callback.Report(cameras, seconds);
  for (IOrviCameraCapturer* capturer : capturers) capturer->Release();
  recognizer->Finalize();
  recognizer->Release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that is not a number is read as 0 by atof and atoi.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int latency_ms = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::string bundle = PERSON_PUMP_BENCH_BUNDLE;
  // Opening the library by its path in the bundle gives access to the script object of the loaded
  // copy. Holding this handle until the end keeps the library, and with it the settings below, in
  // place between the cases.
  void* engine = ::dlopen((bundle + "/libondra.so").c_str(), RTLD_NOW);
  auto get_script =
      engine == nullptr
          ? nullptr
          : reinterpret_cast<FakeOndraGetScriptFn>(::dlsym(engine, "FakeOndraGetScript"));
  if (get_script == nullptr) {
    std::fprintf(stderr, "no stand-in engine in %s\n", bundle.c_str());
    return 1;
  }
  // The reset comes first, so the delay and the thread count are set on top of a clean script.
  get_script()->Reset();
  get_script()->answer_delay_ms = latency_ms;
  get_script()->callback_threads = 4;
  std::printf("detector latency %d ms, 30 frames per second per camera, %.1f s per case\n",
              latency_ms, seconds);
  // The first failing case ends the run with exit code 1.
  for (int cameras : {1, 4, 16}) {
    if (RunPumpBenchCase(bundle, cameras, seconds) != 0) return 1;
  }
  ::dlclose(engine);
  return 0;
}
