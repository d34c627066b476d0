// The test side of the fake multi-frame turn-head plug-in (face_add_fake_plugin with
// src/fake_mf_2das_plugin.cpp): its answers are scripted frame by frame and its calls recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "HVMF2DASDetector.h"
#include "face_test/fake_script_library.h"

namespace face_test {

struct FakeMfAnswer {
  int32_t result = 0;
  int32_t verdict = 0;
  float scores[4] = {0, 0, 0, 0};
};

struct FakeMfScript {
  std::recursive_mutex mutex;
  bool factoryYieldsNull = false;
  int32_t initializeResult = 0;
  std::deque<FakeMfAnswer> answers;  // then a default answer
  // Records.
  std::vector<HVIpCam2DASInitConfig> inits;
  std::vector<std::string> initTexts;  // bundle, cache folder, cache path of each init
  std::vector<HVIpCam2DASFaceInput> inputs;
  std::vector<FR_FaceInfo> faces;
  std::vector<FR_Image> images;
  int detects = 0;
  int resets = 0;
  int alive = 0;

  void Clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    factoryYieldsNull = false;
    initializeResult = 0;
    answers.clear();
    inits.clear();
    initTexts.clear();
    inputs.clear();
    faces.clear();
    images.clear();
    detects = 0;
    resets = 0;
  }
};

// Opens the same fake library file a detector opens, to reach its script.
class FakeMfPluginLibrary : public FakeScriptLibrary<FakeMfScript> {
 public:
  explicit FakeMfPluginLibrary(const std::string& path)
      : FakeScriptLibrary(path, "FakeMfScriptOf", "fake multi-frame plug-in") {}
};

}  // namespace face_test
