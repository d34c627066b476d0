// The test side of the fake multi-frame turn-head plug-in (face_add_fake_plugin with
// src/fake_mf_2das_plugin.cpp): its answers are scripted frame by frame and its calls recorded.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "HVMF2DASDetector.h"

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
class FakeMfPluginLibrary {
 public:
  explicit FakeMfPluginLibrary(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error("cannot open fake plug-in " + path);
    auto scriptOf = reinterpret_cast<FakeMfScript* (*)()>(dlsym(handle_, "FakeMfScriptOf"));
    if (scriptOf == nullptr) throw std::runtime_error(path + " is no fake multi-frame plug-in");
    script_ = scriptOf();
  }
  ~FakeMfPluginLibrary() { dlclose(handle_); }
  FakeMfPluginLibrary(const FakeMfPluginLibrary&) = delete;
  FakeMfPluginLibrary& operator=(const FakeMfPluginLibrary&) = delete;

  FakeMfScript& script() { return *script_; }

 private:
  void* handle_ = nullptr;
  FakeMfScript* script_ = nullptr;
};

}  // namespace face_test
