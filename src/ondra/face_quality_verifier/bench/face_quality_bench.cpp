// Time per face of the face quality verifier on a 1280 x 720 frame, split into its parts: the
// extractors (mask, pose, eye region, quality score; small constant networks, so this is the
// crop, warp and dispatch cost rather than a real network's), the blur check (both modes), the
// exposure check and the gray check; a face box four frame sides wide and high, most of it past
// the frame's edges, with the growth of the process's peak memory it brings; and the
// asynchronous worker's delay from EnqueueFacesInfo to the finish callback. Medians over the
// runs.
//
// Usage: ondra_quality_bench [runs per figure, default 200]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ondra/face_quality_verifier/asyn_face_quality_verifier/async_face_quality_verifier_imp.h"
#include "ondra/face_quality_verifier/face_quality_verifier.h"
#include "ondra/face_quality_verifier/test/quality_model_folder.h"

namespace {

using QualityBenchClock = std::chrono::steady_clock;

long PeakResidentKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double MedianMicroseconds(int runs, const std::function<bool()>& step) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = QualityBenchClock::now();
    if (!step()) return -1;
    times.push_back(
        std::chrono::duration<double, std::micro>(QualityBenchClock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

class QualityBenchCallback : public HVF::FaceQualityVerifierCallback {
 public:
  bool OnFaceQualityVerifierFinish(HVF::Frame*, const HVF::FR_QualityDetectResult*,
                                   uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++answered_;
    changed_.notify_all();
    return true;
  }
  bool OnFaceQualityVerifierError() override {
    return OnFaceQualityVerifierFinish(nullptr, nullptr, 0);
  }
  bool WaitFor(int answered) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return answered_ >= answered; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int answered_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  constexpr int kWidth = 1280;
  constexpr int kHeight = 720;
  ondra_test::QualityModelFolder models;
  auto frame = ondra_test::FrameHolding(ondra_test::FineCheckerboard(kWidth, kHeight));
  auto gray_frame = ondra_test::FrameHolding(ondra_test::UniformPicture(kWidth, kHeight, 128));
  const std::vector<HVF::FaceBox> faces{ondra_test::QualityFace(500, 200, 240, 90)};
  HVF::FR_QualityDetectResult result;

  // Four frame sides wide and high, centred on the frame: a sixteenth of it lies inside.
  std::vector<HVF::FaceBox> huge_faces{
      ondra_test::QualityFace(-1.5f * kWidth, -1.5f * kHeight, 4.0f * kHeight, 90)};
  huge_faces[0].xe = 2.5f * kWidth;
  struct Part {
    const char* name;
    HVF::HVFFaceQualityCheckingConfig checks;
    bool fast_blur;
    // A gray picture makes the gray test walk every pixel; on a coloured one it stops at once.
    bool on_gray = false;
    const std::vector<HVF::FaceBox>* boxes = nullptr;  // the one ordinary face when null
  };
  HVF::HVFFaceQualityCheckingConfig extractors{};
  extractors.check_occlusion = extractors.check_angle = extractors.check_eye = true;
  extractors.check_quality_level = true;
  HVF::HVFFaceQualityCheckingConfig blur{};
  blur.check_blur = true;
  HVF::HVFFaceQualityCheckingConfig exposure{};
  exposure.check_exposure = true;
  HVF::HVFFaceQualityCheckingConfig gray{};
  gray.check_gray = true;
  HVF::HVFFaceQualityCheckingConfig exposure_and_gray = exposure;
  exposure_and_gray.check_gray = true;
  const Part parts[] = {
      {"no checks (face crop only)", ondra_test::NoQualityChecks(), false},
      {"extractors (mask, pose, eye, quality)", extractors, false},
      {"blur (two stages)", blur, false},
      {"blur (fast mode)", blur, true},
      {"exposure", exposure, false},
      {"gray (gray face, every pixel read)", gray, false, true},
      {"every check", ondra_test::AllQualityChecks(), false},
      {"exposure and gray, box 4 x 4 frames", exposure_and_gray, false, true, &huge_faces},
  };
  std::printf("%-40s %12s\n", "GetFaceQuality, one face, 1280 x 720", "median us");
  for (const Part& part : parts) {
    HVF::HVFFaceQualityConfig config = ondra_test::AllQualitySwitches(kWidth, kHeight);
    config.fast_blur_mode = part.fast_blur;
    HVF::FaceQualityVerifier verifier;
    if (!verifier.Initialize(&config, models.catalogue())) {
      std::fprintf(stderr, "%s: Initialize failed\n", part.name);
      return 1;
    }
    const long peak_before = PeakResidentKib();
    const double us = MedianMicroseconds(runs, [&] {
      return verifier.GetFaceQuality(part.on_gray ? gray_frame.get() : frame.get(),
                                     part.boxes != nullptr ? part.boxes : &faces, &part.checks,
                                     &result);
    });
    std::printf("%-40s %12.1f", part.name, us);
    if (part.boxes != nullptr) {
      std::printf("   peak memory +%ld KiB", PeakResidentKib() - peak_before);
    }
    std::printf("\n");
  }

  HVF::AsyncFaceQualityVerifierImp worker;
  QualityBenchCallback callback;
  const HVF::HVFFaceQualityConfig config = ondra_test::AllQualitySwitches(kWidth, kHeight);
  if (!worker.Initialize(&config, models.model_dir().c_str(), &callback)) {
    std::fprintf(stderr, "worker: Initialize failed\n");
    return 1;
  }
  const auto no_checks = ondra_test::NoQualityChecks();
  std::vector<double> delays;
  for (int i = 0; i < runs; ++i) {
    // Let the worker fall asleep first, so the figure includes its wake-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto start = QualityBenchClock::now();
    if (!worker.EnqueueFacesInfo(frame.get(), nullptr, &no_checks, 0) || !callback.WaitFor(i + 1)) {
      std::fprintf(stderr, "worker: no answer\n");
      return 1;
    }
    delays.push_back(
        std::chrono::duration<double, std::micro>(QualityBenchClock::now() - start).count());
  }
  std::sort(delays.begin(), delays.end());
  const double idle_us = delays[delays.size() / 2];
  const double worst_us = delays.back();
  std::printf("%-40s %12.1f\n", "async enqueue to callback, no faces", idle_us);
  std::printf("%-40s %12.1f\n", "  slowest of the runs", worst_us);
  worker.Finalize();
  return 0;
}
