// Time of the photo quality detector's Detect with every check for one 240 x 240 face in a
// 1280 x 720 photo, over the real engine and the synthetic bundle, beside its parts: the frame
// (allocation, picture copy, description), and the engine verifier alone on the same frame and
// box (the engine's own checks plus the hand-over to its worker and back). What remains of
// Detect is the detector's share: argument checks, box conversion and the verdict mapping.
//
// Usage: orvi_quality_detector_bench [runs, default 300]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HVOndra.h"
#include "HVOndraLib.h"
#include "OndraBlockingExtractors.h"
#include "OndraUtils.h"
#include "OrviEngineSupport.h"
#include "OrviFactory.h"
#include "OrviSDK/IOrviQualityDetector.h"
#include "OrviSDK/IOrviVideoFrame.h"
#include "face_test/build_dir.h"
#include "face_test/orvi_bundle_writer.h"
#include "face_test/temp_dir.h"

namespace {

using BenchClock = std::chrono::steady_clock;

double BenchTimeUs(const std::function<bool()>& body) {
  const auto start = BenchClock::now();
  if (!body()) return -1.0;
  return std::chrono::duration<double, std::micro>(BenchClock::now() - start).count();
}

double BenchMedian(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  face_test::OrviBundleWriter bundle(face_test::BuildDir() / "lib" / "libondra.so");
  face_test::TempDir data;
  const std::string bundlePath = bundle.path();
  const std::string dataPath = data.path().string();

  // A sharp coloured face in a gray photo.
  const uint32_t width = 1280;
  const uint32_t height = 720;
  std::vector<uint8_t> pixels(width * height * 3, 128);
  for (uint32_t y = 240; y < 480; ++y) {
    for (uint32_t x = 520; x < 760; ++x) {
      uint8_t* p = &pixels[(y * width + x) * 3];
      p[0] = (x + y) % 2 == 0 ? 200 : 40;
      p[1] = (x + y) % 2 == 0 ? 60 : 160;
      p[2] = (x + y) % 2 == 0 ? 40 : 220;
    }
  }
  FR_Image image{sizeof(FR_Image), pixels.data(), width, height, width * 3, 3, 3};
  FR_FaceInfo info{sizeof(FR_FaceInfo), 0.99f, 0x6, 520, 240, 760, 480, 0};
  FR_FaceLandmark landmark{};
  landmark.size = sizeof(landmark);
  landmark.pointCount = 5;
  landmark.points[0] = {592, 336};
  landmark.points[1] = {688, 336};
  landmark.points[2] = {640, 384};
  landmark.points[3] = {592, 432};
  landmark.points[4] = {688, 432};

  void* out = nullptr;
  if (OrviFactory::CreateInstance(9, &out) != 0) return 1;
  auto* detector = static_cast<IOrviQualityDetector*>(out);
  FR_QualityDetectorConfig config{};
  config.size = sizeof(config);
  config.appBundlePath = bundlePath.c_str();
  config.appDataPath = dataPath.c_str();
  config.appCachePath = dataPath.c_str();
  config.maxFrameWidth = width;
  config.maxFrameHeight = height;
  if (detector->Initialize(&config) != 0) return 2;
  FR_QualityDetectConfig request{};
  request.size = sizeof(request);
  request.qualityChecks = 0x1FF;
  request.faceCount = 1;
  request.faceInfos = &info;
  request.faceLandmarks = &landmark;
  request.minQualityLevel = -1;
  FR_QualityDetectResult result{};
  const auto detect = [&] {
    result.size = sizeof(result);
    return detector->Detect(&request, &image, &result) == 0;
  };

  // The same engine objects built by hand: a pool of two frames (one stays with the verifier
  // runs) and the verifier.
  auto engine = std::make_shared<HVOndra>(std::make_shared<HVOndraLib>(bundlePath));
  NVCUDALib cuda;
  IOrviVideoFrameAllocator* allocator = nullptr;
  if (OrviEngineSupport::CreateFrameAllocator(engine, 1, cuda, 0, width, height, 2, &allocator) !=
      0) {
    return 3;
  }
  FR_VideoFrameAllocateConfig allocate{
      sizeof(FR_VideoFrameAllocateConfig), width, height, width * 3, 1, 1, width, height};
  const auto frame = [&] {
    IOrviVideoFrame* video = nullptr;
    if (allocator->AllocateFrame(&allocate, pixels.data(), &video) != 0) return false;
    FR_VideoFrameAllocateInfo described{};
    described.size = sizeof(described);
    void* native = nullptr;
    const bool ok = video->GetInfo(&described) == 0 && video->GetNativeFrame(&native) == 0;
    video->Release();
    return ok;
  };
  std::string cache;
  OrviEngineSupport::MakeCacheDataDir(dataPath, &cache);
  HVF::HVFFaceQualityConfig engineConfig{};
  engineConfig.targetDevice = HVF::TARGET_DEVICE_CPU;
  engineConfig.reserved = reinterpret_cast<uint64_t>(cache.c_str());
  engineConfig.frame_width = width;
  engineConfig.frame_height = height;
  engineConfig.enable_occlusion = engineConfig.enable_eye = engineConfig.enable_angle = true;
  engineConfig.enable_quality_level = engineConfig.enable_blur = engineConfig.enable_gray = true;
  engineConfig.enable_face_size = engineConfig.enable_exposure = true;
  int32_t code = 1;
  OndraHelper::HVFFaceQualityVerifier verifier(engine, engineConfig, bundlePath + "/model/", &code);
  if (code != 0) return 4;
  IOrviVideoFrame* video = nullptr;
  if (allocator->AllocateFrame(&allocate, pixels.data(), &video) != 0) return 5;
  void* native = nullptr;
  video->GetNativeFrame(&native);
  HVF::FaceBox box{};
  OndraUtils::ToHVFFaceBox(info, width, height, width, height, &box);
  OndraUtils::ToHVFFaceBox(landmark, width, height, width, height, &box);
  const HVF::HVFFaceQualityCheckingConfig checking{true, true, true, true, true, true, true, true};
  std::vector<HVF::FR_QualityDetectResult> verdicts;
  const auto engineOnly = [&] {
    return verifier.Detect(checking, static_cast<HVF::Frame*>(native), &box, 1, &verdicts) == 0;
  };
  // The three are interleaved so that the machine's load weighs on each alike; the share is taken
  // per round.
  std::vector<double> detectUs, frameUs, engineUs, shareUs;
  for (int i = 0; i < runs; ++i) {
    detectUs.push_back(BenchTimeUs(detect));
    frameUs.push_back(BenchTimeUs(frame));
    engineUs.push_back(BenchTimeUs(engineOnly));
    if (detectUs.back() < 0 || frameUs.back() < 0 || engineUs.back() < 0) return 6;
    shareUs.push_back(detectUs.back() - frameUs.back() - engineUs.back());
  }
  video->Release();
  allocator->Release();
  cuda.Close();
  detector->Release();

  std::printf("Detect, every check:            %8.0f us (median of %d)\n", BenchMedian(detectUs),
              runs);
  std::printf("  frame (allocate, copy, info): %8.0f us\n", BenchMedian(frameUs));
  std::printf("  engine verifier with wait:    %8.0f us\n", BenchMedian(engineUs));
  std::printf("  detector's share (Detect - frame - verifier, per round): %6.0f us\n",
              BenchMedian(shareUs));
  return 0;
}
