// The camera recognizer's throughput and latency over the real engine and the synthetic bundle,
// fed by the fake camera module: 1280 x 720 frames with one or four painted faces, one or four
// cameras, at 30 frames per second and as fast as the module can push. Per run: frames per
// second that reach slot 4 (identity features), the latency from the module's push (the last
// word of the frame information) to slots 2 and 4, and the frames each camera pushed that never
// reached slot 2. Beside it, the engine's own detector on the same frame, four frames in flight.
//
// Usage: orvi_camera_recognizer_bench [seconds per run, default 3]
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HVOndra.h"
#include "OndraHelper.h"
#include "OrviCameraRecognizer.h"
#include "OrviSDK/FR_CameraQualityRecords.h"
#include "OrviSDK/FR_CameraResults.h"
#include "OrviSDK/FR_VideoFrame.h"
#include "OrviSDK/IOrviCameraRecognizer.h"
#include "OrviSDK/IOrviVideoFrame.h"
#include "camera_test_setup.h"
#include "face_test/orvi_bundle_writer.h"
#include "face_test/temp_dir.h"
#include "fake_camera_faces.h"
#include "hv_utility/thread/hv_event.h"

// The engine objects the recognizer settled on, so the detector alone runs what a frame runs.
class OrviCameraRecognizerBenchAccess {
 public:
  explicit OrviCameraRecognizerBenchAccess(IOrviCameraRecognizer* r)
      : r_(static_cast<OrviCameraRecognizer*>(r)) {}
  std::shared_ptr<HVOndra> engine() const { return r_->m_spEngine; }
  const HVF::HVFDetectorConfig& detectorConfig() const { return r_->m_detectorConfig; }
  const std::string& modelDir() const { return r_->m_modelDir; }
  IOrviVideoFrameAllocator* allocator() const { return r_->m_frameAllocator.get(); }

 private:
  OrviCameraRecognizer* r_;
};

namespace {

using BenchClock = std::chrono::steady_clock;

constexpr uint32_t kBenchWidth = 1280;
constexpr uint32_t kBenchHeight = 720;

uint64_t BenchNowUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   BenchClock::now().time_since_epoch())
                                   .count());
}

double BenchQuantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(q * values.size()));
  return values[at];
}

// Asks for identity features of every face and counts what arrives while counting is on.
class BenchHandler : public camera_test::QuietHandler {
 public:
  void OnFaceDetected(uint64_t camera, const FR_VideoFrameInfo* info, const FR_DetectResults*,
                      FR_DetectExtractRequest* request) override {
    request->extractOptions = 0x8;
    Record(camera, info, &detected_, &detectUs_);
  }
  void OnDetectionError(int32_t) override { ++errors; }
  void OnFaceExtracted(uint64_t camera, const FR_VideoFrameInfo* info,
                       const FR_ExtractResults* results, FR_AdvancedExtractRequest*) override {
    if (results->isAdvanced == 0) Record(camera, info, &extracted_, &extractUs_);
  }
  void OnExtractionError(int32_t) override { ++errors; }

  // Frames pushed from `startUs` to `endUs` (steady-clock microseconds) are counted, whenever
  // they arrive.
  void CountPushedWithin(uint64_t startUs, uint64_t endUs) {
    std::lock_guard<std::mutex> lock(mutex_);
    startUs_ = startUs;
    endUs_ = endUs;
  }
  std::map<uint64_t, uint64_t> Detected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return detected_;
  }
  std::map<uint64_t, uint64_t> Extracted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return extracted_;
  }
  std::vector<double> DetectUs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return detectUs_;
  }
  std::vector<double> ExtractUs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return extractUs_;
  }
  std::atomic<int> errors{0};

 private:
  void Record(uint64_t camera, const FR_VideoFrameInfo* info, std::map<uint64_t, uint64_t>* counts,
              std::vector<double>* latencies) {
    const uint64_t now = BenchNowUs();
    std::lock_guard<std::mutex> lock(mutex_);
    if (info == nullptr) return;
    const uint64_t pushed = info->reserved2;
    if (pushed < startUs_ || pushed >= endUs_ || now < pushed) return;
    ++(*counts)[camera];
    latencies->push_back(static_cast<double>(now - pushed));
  }

  std::mutex mutex_;
  uint64_t startUs_ = UINT64_MAX;
  uint64_t endUs_ = 0;
  std::map<uint64_t, uint64_t> detected_;
  std::map<uint64_t, uint64_t> extracted_;
  std::vector<double> detectUs_;
  std::vector<double> extractUs_;
};

// The module numbers every frame it tries to push, also those the full frame pool refused, so
// the numbers' span over a window less the frames pushed is what the pool turned away.
class BenchStream : public IOrviVideoStreamHandler {
 public:
  void OnVideoFrame(const FR_VideoFrameInfo* info, const FR_Image*, const FR_DepthMap*) override {
    ++frames;
    if (info != nullptr) last = info->frameNumber;
  }
  void OnEndOfStream() override {}
  void OnError(int32_t) override {}
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> last{0};
};

double BenchProcessCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The detector alone: frames of the recognizer's pool, `inFlight` of them queued at a time.
class BenchDetector : public HVF::FaceDetectorCallback {
 public:
  bool OnFaceDetectionFinish(HVF::Frame*, const HVF::FaceBox*, uint32_t) override {
    ++done_;
    return true;
  }
  bool OnFaceDetectionError() override {
    ++done_;
    ++errors_;
    return true;
  }
  // Frames per second over `seconds`, 0 when the detector cannot be made.
  double Run(OrviCameraRecognizerBenchAccess& access, uint32_t faces, int seconds) {
    std::vector<uint8_t> pixels(static_cast<size_t>(kBenchWidth) * kBenchHeight * 3);
    fake_camera::PaintFaces(kBenchWidth, kBenchHeight, faces, pixels.data());
    constexpr int kInFlight = 4;
    std::vector<IOrviVideoFrame*> frames;
    FR_VideoFrameAllocateConfig allocate{sizeof(allocate), kBenchWidth, kBenchHeight,
                                         kBenchWidth * 3, 1, 1, 0, 0};
    for (int i = 0; i < kInFlight; ++i) {
      IOrviVideoFrame* frame = nullptr;
      if (access.allocator()->AllocateFrame(&allocate, pixels.data(), &frame) != 0) break;
      frames.push_back(frame);
    }
    int32_t code = 1;
    OndraHelper::HVFAsyncFaceDetector detector(access.engine(), access.detectorConfig(),
                                               access.modelDir(), this, &code);
    double fps = 0.0;
    if (code == OndraHelper::kOndraCreated && !frames.empty()) {
      detector.get()->SetExecutionTriggerSize(1);
      uint64_t sent = 0;
      const auto start = BenchClock::now();
      const auto end = start + std::chrono::seconds(seconds);
      while (BenchClock::now() < end) {
        if (sent - done_.load() < frames.size()) {
          void* native = nullptr;
          frames[sent % frames.size()]->GetNativeFrame(&native);
          if (!detector.get()->EnqueueFrame(static_cast<HVF::Frame*>(native))) break;
          ++sent;
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
      const uint64_t finished = done_.load();
      fps = static_cast<double>(finished) /
            std::chrono::duration<double>(BenchClock::now() - start).count();
      while (done_.load() < sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (IOrviVideoFrame* frame : frames) frame->Release();
    return fps;
  }

 private:
  std::atomic<uint64_t> done_{0};
  std::atomic<uint64_t> errors_{0};
};

struct BenchRun {
  int cameras;
  uint32_t faces;
  int intervalMs;  // 0: as fast as the module pushes
};

void BenchWriteScript(const std::string& bundle, const BenchRun& run) {
  camera_test::WriteFakeCameraScript(
      bundle, camera_test::FourCameraScript(kBenchWidth, kBenchHeight, run.faces, run.intervalMs) +
                  "frame_rate " +
                  (run.intervalMs > 0 ? std::to_string(1000 / run.intervalMs) : std::string("60")) +
                  "\n");
}

// One run; false when the recognizer could not be set up.
bool BenchOne(const BenchRun& run, int seconds, bool withDetector) {
  face_test::OrviBundleWriter bundle(camera_test::OndraLibrary());
  face_test::TempDir data;
  const std::string bundlePath = bundle.path();
  const std::string dataPath = data.path().string();
  std::filesystem::copy_file(CAMERA_BENCH_MODULE, bundlePath + "/libHVCVCamera.so",
                             std::filesystem::copy_options::overwrite_existing);
  BenchWriteScript(bundlePath, run);

  IOrviCameraRecognizer* recognizer = camera_test::CreateRecognizer();
  if (recognizer == nullptr) return false;
  BenchHandler handler;
  FR_CameraRecognizerConfig config = camera_test::RecognizerConfig(bundlePath, dataPath, 10);
  if (recognizer->Initialize(&config, 0, &handler) != 0) {
    recognizer->Release();
    return false;
  }
  // An idle pipeline: set up, no camera.
  const double cpuBefore = BenchProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idleCpu = (BenchProcessCpuSeconds() - cpuBefore) * 100.0;
  // The detector alone first, while the pool's frames are all free.
  double detectorFps = 0.0;
  if (withDetector) {
    OrviCameraRecognizerBenchAccess access(recognizer);
    BenchDetector detector;
    detectorFps = detector.Run(access, run.faces, seconds);
  }
  std::vector<IOrviCameraCapturer*> capturers;
  std::vector<uint64_t> ids;
  std::vector<std::unique_ptr<BenchStream>> streams;
  for (int i = 0; i < run.cameras; ++i) {
    const FR_CameraCapturerConfig capturerConfig{8, 0};
    IOrviCameraCapturer* capturer = nullptr;
    uint64_t id = 0;
    if (recognizer->CreateCameraCapturer(i, &capturerConfig, &capturer, &id) != 0) break;
    capturers.push_back(capturer);
    ids.push_back(id);
    streams.push_back(std::make_unique<BenchStream>());
  }
  for (size_t i = 0; i < capturers.size(); ++i) {
    FR_CaptureConfig capture{};
    capture.size = sizeof(capture);
    capturers[i]->Start(&capture, streams[i].get());
  }
  // A second of warm-up: the engine's first batches and the pool's growth are not counted.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<uint64_t> pushedBefore;
  std::vector<uint64_t> numberBefore;
  for (const auto& stream : streams) {
    pushedBefore.push_back(stream->frames.load());
    numberBefore.push_back(stream->last.load());
  }
  const uint64_t startUs = BenchNowUs();
  const uint64_t endUs = startUs + static_cast<uint64_t>(seconds) * 1000000;
  handler.CountPushedWithin(startUs, endUs);
  std::this_thread::sleep_for(std::chrono::microseconds(endUs - BenchNowUs()));
  std::vector<uint64_t> pushed;
  std::vector<uint64_t> tried;
  for (size_t i = 0; i < streams.size(); ++i) {
    pushed.push_back(streams[i]->frames.load() - pushedBefore[i]);
    tried.push_back(streams[i]->last.load() - numberBefore[i]);
  }
  const double elapsed = static_cast<double>(seconds);
  // Frames of the window still in the pipeline: a second to come out, or they count as dropped.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (IOrviCameraCapturer* capturer : capturers) {
    capturer->Stop();
    capturer->Release();
  }
  camera_test::FinalizeAndRelease(recognizer);

  const auto detected = handler.Detected();
  const auto extracted = handler.Extracted();
  uint64_t toSlot4 = 0;
  for (const auto& entry : extracted) toSlot4 += entry.second;
  const std::vector<double> detectUs = handler.DetectUs();
  const std::vector<double> extractUs = handler.ExtractUs();
  std::printf("%d cam, %u face%s, %-9s slot 4: %6.1f fps | slot 2 p50 %6.1f ms p99 %6.1f ms | "
              "slot 4 p50 %6.1f ms p99 %6.1f ms | per camera pushed/dropped%s:",
              run.cameras, run.faces, run.faces == 1 ? " " : "s",
              run.intervalMs > 0 ? "30 fps," : "max rate,", toSlot4 / elapsed,
              BenchQuantile(detectUs, 0.5) / 1000, BenchQuantile(detectUs, 0.99) / 1000,
              BenchQuantile(extractUs, 0.5) / 1000, BenchQuantile(extractUs, 0.99) / 1000,
              run.intervalMs > 0 ? "/pool-refused" : "");
  for (size_t i = 0; i < ids.size(); ++i) {
    const auto found = detected.find(ids[i]);
    const uint64_t reached = found == detected.end() ? 0 : found->second;
    std::printf(" %llu/%lld", static_cast<unsigned long long>(pushed[i]),
                static_cast<long long>(pushed[i]) - static_cast<long long>(reached));
    // At full speed the module retries at once, so its refused attempts say nothing.
    if (run.intervalMs > 0) {
      std::printf("/%lld", static_cast<long long>(tried[i]) - static_cast<long long>(pushed[i]));
    }
  }
  if (handler.errors.load() != 0) std::printf(" (%d errors)", handler.errors.load());
  std::printf("\n");
  if (withDetector) {
    std::printf("  engine detector alone, same frame, 4 in flight: %6.1f fps\n", detectorFps);
  }
  std::printf("  idle pipeline (set up, no camera): %4.1f %% of one core\n", idleCpu);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const BenchRun runs[] = {
      {1, 1, 33}, {1, 4, 33}, {4, 1, 33}, {4, 4, 33},
      {1, 1, 0},  {1, 4, 0},  {4, 1, 0},  {4, 4, 0},
  };
  for (const BenchRun& run : runs) {
    // The detector alone once per face count, after the saturated single-camera run.
    const bool withDetector = run.intervalMs == 0 && run.cameras == 1;
    if (!BenchOne(run, seconds, withDetector)) {
      std::fprintf(stderr, "the recognizer could not be set up\n");
      return 1;
    }
  }
  return 0;
}
