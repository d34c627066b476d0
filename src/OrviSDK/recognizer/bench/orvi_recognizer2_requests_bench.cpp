// Time of the image recognizer's ExtractFace (identity features) and its getters for one face in
// a 1280 x 720 photo, over the real engine and the synthetic bundle, beside the engine's own
// stages on the same photo: the pooled frame (allocation, picture copy, description), the face
// detector and the identity extractor, each from enqueue to callback, called directly with the
// recognizer's own configurations. What remains of a request is the recognizer's share: checks,
// tasks, box and result conversion, and the hand-over between the stages. A request that takes
// 100 ms or more has waited out an engine worker's batch wait; such waits are counted.
//
// Usage: orvi_recognizer2_requests_bench [runs, default 300]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HVOndra.h"
#include "OndraBlockingExtractors.h"
#include "OndraHelper.h"
#include "OrviFactory.h"
#include "OrviRecognizer2.h"
#include "OrviSDK/FR_FaceFeature.h"
#include "OrviSDK/IOrviRecognizer.h"
#include "OrviSDK/IOrviVideoFrame.h"
#include "face_test/build_dir.h"
#include "face_test/orvi_bundle_writer.h"
#include "face_test/temp_dir.h"
#include "hv_utility/thread/hv_event.h"

// The engine objects and configurations the recognizer settled on, so the direct stages run
// exactly what a request runs.
class OrviRecognizer2BenchAccess {
 public:
  explicit OrviRecognizer2BenchAccess(OrviRecognizer2* r) : r_(r) {}
  std::shared_ptr<HVOndra> engine() const { return r_->m_spEngine; }
  const HVF::HVFDetectorConfig& detectorConfig() const { return r_->m_appliedDetectorConfig; }
  const HVF::HVFFaceAttrConfig& idConfig() const { return r_->m_idExtractorConfig; }
  const std::string& modelDir() const { return r_->m_modelDir; }
  IOrviVideoFrameAllocator* allocator() const { return r_->m_frameAllocator.get(); }

 private:
  OrviRecognizer2* r_;
};

namespace {

using BenchClock = std::chrono::steady_clock;

double RequestsBenchTimeUs(const std::function<bool()>& body) {
  const auto start = BenchClock::now();
  if (!body()) return -1.0;
  return std::chrono::duration<double, std::micro>(BenchClock::now() - start).count();
}

double RequestsBenchQuantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(q * values.size()));
  return values[at];
}

// Waits for the one frame in flight.
class RequestsBenchDetectorCallback : public HVF::FaceDetectorCallback {
 public:
  bool OnFaceDetectionFinish(HVF::Frame*, const HVF::FaceBox* boxes, uint32_t count) override {
    if (count > 0 && boxes != nullptr) box_ = boxes[0];
    count_ = count;
    done_.Set();
    return true;
  }
  bool OnFaceDetectionError() override {
    count_ = 0;
    done_.Set();
    return true;
  }
  bool Detect(HVF::AsyncFaceDetector* detector, HVF::Frame* frame) {
    done_.Reset();
    detector->SetExecutionTriggerSize(1);
    if (!detector->EnqueueFrame(frame)) return false;
    return done_.Wait(300000) && count_ > 0;
  }
  const HVF::FaceBox& box() const { return box_; }

 private:
  hv_utility::thread::HVEvent done_{true, false};
  uint32_t count_ = 0;
  HVF::FaceBox box_{};
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  face_test::OrviBundleWriter bundle(face_test::BuildDir() / "lib" / "libondra.so");
  face_test::TempDir data;
  const std::string bundlePath = bundle.path();
  const std::string dataPath = data.path().string();

  // One red 128 x 128 face in a gray photo (the bundle's detector looks for red cells, and
  // reports a much larger square more than once).
  const uint32_t width = 1280;
  const uint32_t height = 720;
  std::vector<uint8_t> pixels(width * height * 3, 40);
  for (uint32_t y = 296; y < 424; ++y) {
    for (uint32_t x = 576; x < 704; ++x) {
      uint8_t* p = &pixels[(y * width + x) * 3];
      p[0] = p[1] = 0;
      p[2] = 255;
    }
  }
  FR_Image image{sizeof(FR_Image), pixels.data(), width, height, width * 3, 3, 3};

  void* out = nullptr;
  if (OrviFactory::CreateInstance(27, &out) != 0) return 1;
  auto* recognizer = static_cast<IOrviRecognizer*>(out);
  FR_RecognizerConfig config{};
  config.size = sizeof(config);
  config.appBundlePath = bundlePath.c_str();
  config.appDataPath = dataPath.c_str();
  config.appCachePath = dataPath.c_str();
  config.extractionModelSpeedLevel = 10;
  config.maxDetectionThreads = 1;
  config.maxExtractionThreads = 1;
  if (recognizer->Initialize(&config) != 0) return 2;
  const FR_ExtractConfig extract{sizeof(FR_ExtractConfig), 0x8};
  auto feature = std::make_unique<FR_FaceFeature>();
  const auto request = [&] {
    uint32_t count = 0;
    if (recognizer->ExtractFace(&extract, &image, 1, &count) != 0 || count != 1) return false;
    FR_FaceInfo info{};
    info.size = sizeof(info);
    FR_FaceLandmark landmark{};
    landmark.size = sizeof(landmark);
    feature->size = sizeof(FR_FaceFeature);
    return recognizer->GetFaceInfo(0, 0, &info) == 0 &&
           recognizer->GetFaceLandmark(0, 0, &landmark) == 0 &&
           recognizer->GetFaceFeature(0, 0, feature.get()) == 0;
  };
  if (!request()) return 3;  // also settles the detector configuration

  OrviRecognizer2BenchAccess access(static_cast<OrviRecognizer2*>(recognizer));
  FR_VideoFrameAllocateConfig allocate{
      sizeof(FR_VideoFrameAllocateConfig), width, height, width * 3, 1, 1, width, height};
  const auto frame = [&] {
    IOrviVideoFrame* video = nullptr;
    if (access.allocator()->AllocateFrame(&allocate, pixels.data(), &video) != 0) return false;
    FR_VideoFrameAllocateInfo described{};
    described.size = sizeof(described);
    void* native = nullptr;
    const bool ok = video->GetInfo(&described) == 0 && video->GetNativeFrame(&native) == 0;
    video->Release();
    return ok;
  };
  RequestsBenchDetectorCallback detected;
  int32_t code = 1;
  OndraHelper::HVFAsyncFaceDetector detector(access.engine(), access.detectorConfig(),
                                             access.modelDir(), &detected, &code);
  if (code != OndraHelper::kOndraCreated) return 4;
  OndraHelper::HVFFaceAttrExtractor identity(access.engine(), HVF::FACE_ATTR_FEATURE,
                                             access.idConfig(), access.modelDir(), &code);
  if (code != 0) return 5;
  IOrviVideoFrame* video = nullptr;
  if (access.allocator()->AllocateFrame(&allocate, pixels.data(), &video) != 0) return 6;
  void* native = nullptr;
  video->GetNativeFrame(&native);
  auto* engineFrame = static_cast<HVF::Frame*>(native);
  const auto detectOnly = [&] { return detected.Detect(detector.get(), engineFrame); };
  if (!detectOnly()) return 7;
  std::vector<HVF::HVFFaceAttr> features;
  const auto identityOnly = [&] {
    return identity.Extract(engineFrame, &detected.box(), 1, &features) == 0 &&
           features.size() == 1;
  };

  // Interleaved so that the machine's load weighs on each alike; the share is taken per round.
  std::vector<double> requestUs, frameUs, detectUs, identityUs, shareUs;
  int waits = 0;
  for (int i = 0; i < runs; ++i) {
    requestUs.push_back(RequestsBenchTimeUs(request));
    frameUs.push_back(RequestsBenchTimeUs(frame));
    detectUs.push_back(RequestsBenchTimeUs(detectOnly));
    identityUs.push_back(RequestsBenchTimeUs(identityOnly));
    if (requestUs.back() < 0 || frameUs.back() < 0 || detectUs.back() < 0 ||
        identityUs.back() < 0) {
      return 8;
    }
    if (requestUs.back() >= 100000.0) ++waits;
    shareUs.push_back(requestUs.back() - frameUs.back() - detectUs.back() - identityUs.back());
  }
  video->Release();
  recognizer->Release();

  std::printf("ExtractFace (0x8) + getters:  %8.0f us median, %8.0f us p99 (%d runs)\n",
              RequestsBenchQuantile(requestUs, 0.5), RequestsBenchQuantile(requestUs, 0.99), runs);
  std::printf("  frame (allocate, copy, info): %8.0f us\n", RequestsBenchQuantile(frameUs, 0.5));
  std::printf("  engine detector with wait:    %8.0f us\n", RequestsBenchQuantile(detectUs, 0.5));
  std::printf("  engine identity with wait:    %8.0f us\n", RequestsBenchQuantile(identityUs, 0.5));
  std::printf("  recognizer's share (per round): %6.0f us median, %6.0f us p99\n",
              RequestsBenchQuantile(shareUs, 0.5), RequestsBenchQuantile(shareUs, 0.99));
  std::printf("  requests of 100 ms or more:   %d of %d\n", waits, runs);
  return 0;
}
