// Time of one HF Detect on a 1280 x 720 BGR frame for square faces of 100, 200 and 400 pixels,
// and of one N Detect on a 1280 x 720 BGRA frame: the BGR copy and a round trip through the two
// instances of a fake plug-in that answers at once.
//
// Also CMVDetector::Detect per 1280 x 720 BGRA frame, for frames compared with a remembered one
// and for frames skipped (the face stood still), and a type-12 manager Detect over detectors that
// answer at once.
//
// Usage: orvi_2das_bench [frames per case, default 300]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "2das/CMVDetector.h"
#include "2das/Orvi2DASDetectorD.h"
#include "2das/Orvi2DASDetectorN.h"
#include "Orvi2DASManager.h"
#include "RefCountedObject.h"
#include "face_test/fake_2das_plugin.h"
#include "face_test/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sorts its own copy. There must be at least one sample; for an even count the upper middle one is
// taken, so 300 samples give index 150.
double MedianMs(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// `config` points at members of the same object and `image` at the pixels of `pixels`. A copied
// frame would still refer to the original's members, so use it in place and keep it alive during
// the calls.
struct BenchFrame {
  cv::Mat pixels;
  FR_Image image{};
  FR_FaceInfo face{};
  FR_FaceLandmark landmark{};
  FR_FaceAttribute attribute{};
  FR_2DASDetectConfig config{};

  BenchFrame(int channels, uint32_t format, int faceSide) {
    pixels = cv::Mat(720, 1280, CV_8UC(channels));
    // The upper bound is exclusive, so bytes cover 0 to 255.
    cv::randu(pixels, 0, 256);
    image = {sizeof(FR_Image),
             pixels.data,
             1280,
             720,
             static_cast<uint32_t>(pixels.step[0]),
             static_cast<uint32_t>(channels),
             format};
    // Centres the face in the frame: side 200 spans 540 to 740 across and 260 to 460 down. Side
    // 400 still fits, with rows 160 to 560.
    const int16_t left = static_cast<int16_t>(640 - faceSide / 2);
    const int16_t top = static_cast<int16_t>(360 - faceSide / 2);
    face = {sizeof(FR_FaceInfo),
            0.9f,
            0x2,
            left,
            top,
            static_cast<int16_t>(left + faceSide),
            static_cast<int16_t>(top + faceSide),
            0};
    landmark.size = sizeof(landmark);
    landmark.pointCount = 5;
    attribute.size = sizeof(attribute);
    config = {sizeof(config), &face, nullptr, &landmark, &attribute, nullptr};
  }
};

// Times each call of `run` on its own, including whatever the lambda does around the detector.
// `run` must return true; a failure ends the process, so no median is printed from failed calls.
template <class Run>
double Time(int frames, Run run) {
  std::vector<double> samples;
  for (int i = 0; i < frames; ++i) {
    const auto start = Clock::now();
    if (!run()) {
      std::fprintf(stderr, "a detector call failed\n");
      std::exit(1);
    }
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return MedianMs(samples);
}

// Does no work and reports success with verdict 0, which leaves the manager's own cost as what is
// timed.
class InstantDetector : public BaseObject::RefCountedObject<IOrvi2DASDetector> {
 public:
  int32_t Initialize(const FR_2DASDetectorConfig*) override { return 0; }
  int32_t Reset(int32_t) override { return 0; }
  int32_t Finalize() override { return 0; }
  void SetStatus(int32_t) override {}
  int32_t GetStatus() override { return 0; }
  int32_t SetProperty(const char*, void*, void*) override { return 0; }
  int32_t GetProperty(const char*, void*, void*) override { return 0; }
  int32_t Detect(const FR_2DASDetectConfig*, const FR_Image*, int32_t* verdict) override {
    *verdict = 0;
    return 0;
  }
};

bool MakeInstantDetector(IOrvi2DASDetector** out) {
  return BaseObject::CreateRefCounted<InstantDetector>(out);
}

// A static textured scene whose eye points alternate between two places 20 pixels apart, or
// stay at one.
void BenchMotion(int frames) {
  cv::Mat scene(720, 1280, CV_8UC4);
  cv::randu(scene, 0, 256);
  CMVDetector* mv = new CMVDetector();
  M_Param param{};
  param.size = sizeof(M_Param);
  param.version = 1;
  param.pixels = scene.data;
  param.width = 1280;
  param.height = 720;
  param.pitch = static_cast<int32_t>(scene.step[0]);
  param.faceWidth = 200;
  // The same scene buffer serves both cases, so only the eye points differ between frames.
  for (const bool moving : {true, false}) {
    // Called before each case, so the second does not simply carry on from the first.
    mv->Reset(1);
    int index = 0;
    int compared = 0;
    const double ms = Time(frames, [&] {
      // Alternates 0 and 20 when moving. Both eyes shift together, from 590 and 690 to 610 and
      // 710, so their distance stays 100.
      const float shift = moving ? (index++ % 2) * 20.0f : 0.0f;
      param.eye1X = 590 + shift, param.eye1Y = 330;
      param.eye2X = 690 + shift, param.eye2Y = 330;
      mv->Detect(&param);
      // Summed over all frames, so the printed line shows how many really took the comparing path.
      compared += mv->compared();
      return true;
    });
    std::printf("MV analysis, 1280x720 BGRA, %s: median %.3f ms (%d of %d compared)\n",
                moving ? "face moving" : "face still", ms, compared, frames);
  }
  delete mv;
}

void BenchManager(int frames, const FR_2DASDetectorConfig& init) {
  IOrvi2DASManager* made = nullptr;
  if (!Orvi2DASManager::CreateInstance(&made)) std::exit(1);
  // The cast is unchecked and relies on CreateInstance having made this class; it gives access to
  // UseDetectorMakers.
  auto* manager = static_cast<Orvi2DASManager*>(made);
  // The makers are replaced before Initialize is called. All five entries use the same function.
  manager->UseDetectorMakers({&MakeInstantDetector, &MakeInstantDetector, &MakeInstantDetector,
                              &MakeInstantDetector, &MakeInstantDetector});
  int32_t mask = 0x800 | 0x200 | 0x1000 | 0x2 | 0x40;
  uint8_t flash = 1;
  // The steps run in this order and stop at the first nonzero code, so a half-configured manager
  // is never timed.
  if (manager->Initialize(&init) != 0 ||
      manager->SetProperty("FR:2DAS:Manager:DetEnabled", &mask, nullptr) != 0 ||
      manager->SetProperty("FR:2DAS:R:FLASH", &flash, nullptr) != 0) {
    std::exit(1);
  }
  BenchFrame frame(3, FR_PIXEL_FORMAT_BGR, 200);
  const double ms = Time(frames, [&] {
    int32_t verdict = 0;
    return manager->Detect(&frame.config, &frame.image, &verdict, 0.0) == 0;
  });
  std::printf("Type-12 manager Detect, five instant detectors: median %.4f ms\n", ms);
  manager->Release();
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number becomes 0 in atoi and is raised to 1, which keeps the sample list
  // from being empty.
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  face_test::TempDir data;
  const std::string dataPath = data.path().string();
  const std::string bundle = face_test::FakePluginBundle("bench_bundle");
  // `init` stores raw pointers into `bundle` and `dataPath`, so both strings must stay alive and
  // unchanged as long as it is used.
  FR_2DASDetectorConfig init{};
  init.size = sizeof(init);
  init.appBundlePath = bundle.c_str();
  init.appDataPath = dataPath.c_str();

  IOrvi2DASDetector* hf = nullptr;
  if (!Orvi2DASDetectorHF::CreateInstance(&hf) || hf->Initialize(&init) != 0) return 1;
  // One detector serves all three sizes, so its setup is not part of the timings.
  for (int side : {100, 200, 400}) {
    BenchFrame frame(3, FR_PIXEL_FORMAT_BGR, side);
    const double ms = Time(frames, [&] {
      int32_t verdict = 0;
      return hf->Detect(&frame.config, &frame.image, &verdict) == 0;
    });
    std::printf("HF Detect, 1280x720 BGR, face %dx%d: median %.3f ms\n", side, side, ms);
  }
  hf->Release();

  face_test::FakePluginLibrary plugin(bundle + "/libHVNDetector.so");
  // Switched off before the timed calls, so the script does not record each of them.
  plugin.script().recording = false;
  IOrvi2DASDetector* n = nullptr;
  if (!Orvi2DASDetectorN::CreateInstance(&n) || n->Initialize(&init) != 0) return 1;
  BenchFrame frame(4, FR_PIXEL_FORMAT_BGRA, 200);
  // The Reset inside the lambda is part of the measured time.
  const double ms = Time(frames, [&] {
    int32_t verdict = 0;
    n->Reset(0);  // keeps the window open, so every frame reaches the plug-in
    return n->Detect(&frame.config, &frame.image, &verdict) == 0;
  });
  std::printf("N Detect, 1280x720 BGRA (BGR copy + fake plug-in round trip): median %.3f ms\n", ms);
  n->Release();

  BenchMotion(frames);
  BenchManager(frames, init);
  return 0;
}
