// The test side of the fake near-infrared plug-in (face_add_fake_plugin with
// src/fake_nir_2das_plugin.cpp): its answers are scripted call by call and its calls recorded
// with copies of their records.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "HVNirCam2DASDetector.h"
#include "face_test/fake_script_library.h"

namespace face_test {

struct FakeNirAnswer {
  int32_t result = 0;
  uint32_t status = FR_LIVENESS_STATUS_REAL;  // written into every result entry
  float confidence = 0.9f;
};

struct FakeNirInit {
  NIR::HVNirCam2DASInitConfig record{};
  std::string bundle, cacheFolder, cachePath, cameraId;
};

struct FakeNirDetect {
  const FR_Image* image = nullptr;
  FR_InfraredImage infrared{};
  NIR::HVNirCam2DASDetectInput input{};
  bool hasFirstFace = false;
  FR_FaceInfo firstFace{};  // a copy when the input carried one
  FR_FaceLivenessResult* results = nullptr;
};

struct FakeNirScript {
  std::recursive_mutex mutex;
  bool factoryYieldsNull = false;
  int32_t initializeResult = 0;
  std::deque<FakeNirAnswer> answers;  // then the default answer
  std::vector<FakeNirInit> inits;
  std::vector<FakeNirDetect> detects;
  int alive = 0;

  void Clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    factoryYieldsNull = false;
    initializeResult = 0;
    answers.clear();
    inits.clear();
    detects.clear();
  }
};

// Opens the same fake library file a detector opens, to reach its script.
class FakeNirPluginLibrary : public FakeScriptLibrary<FakeNirScript> {
 public:
  explicit FakeNirPluginLibrary(const std::string& path)
      : FakeScriptLibrary(path, "FakeNirScriptOf", "fake near-infrared plug-in") {}
};

}  // namespace face_test
