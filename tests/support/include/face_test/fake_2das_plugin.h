// The test side of the fake anti-spoofing plug-ins (face_add_fake_plugin): what a fake answers
// is scripted, and every call into it is recorded with copies of its records. A test reaches the
// script of a fake library through FakePluginLibrary, which opens the same file the detector
// opens, so both see one copy of the library.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "HVIpCam2DASDetector.h"

namespace face_test {

struct FakePluginAnswer {
  int32_t result = 0;
  uint8_t flag = 1;
  float score = 0.5f;
  bool throws = false;  // Detect throws a C++ exception instead of answering
};

struct FakePluginCall {
  enum Kind { kCreate, kInitialize, kDetect, kSetProperty, kGetProperty, kDestroy };
  Kind kind = kCreate;
  int instance = 0;  // creation order, from 0
  std::string role;  // the instance's role name once it is initialised
  // kInitialize: the record, texts copied.
  HVIpCam2DASInitConfig init{};
  std::string bundle, cacheFolder, appCache;
  bool roleIsNull = true;
  // kDetect: the image record, its pixels packed row after row, and the face records.
  FR_Image image{};
  std::vector<uint8_t> pixels;
  uint32_t count = 0;
  std::vector<HVIpCam2DASFaceInput> inputs;
  std::vector<FR_FaceLandmark> landmarks;
  std::vector<FR_FaceInfo> faces;
  // kSetProperty / kGetProperty: the key and the int the value points to.
  std::string key;
  int32_t intValue = 0;
};

struct FakePluginScript {
  std::recursive_mutex mutex;
  bool factoryYieldsNull = false;
  int32_t initializeResult = 0;
  int32_t setPropertyResult = 0;
  // Detect answers per role ("" for an instance without one), taken in order; then the default.
  std::map<std::string, std::deque<FakePluginAnswer>> answers;
  FakePluginAnswer defaultAnswer;
  std::vector<FakePluginCall> calls;
  bool recording = true;  // off: calls are answered but not recorded (benchmarks)
  int instancesMade = 0;
  int instancesAlive = 0;
  // Told "destroy" when an instance goes and "unload" when the library is unloaded.
  std::function<void(const std::string&)> observer;

  void Clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    factoryYieldsNull = false;
    initializeResult = 0;
    setPropertyResult = 0;
    answers.clear();
    defaultAnswer = FakePluginAnswer();
    calls.clear();
    recording = true;
    observer = nullptr;
  }
  std::vector<FakePluginCall> CallsOf(FakePluginCall::Kind kind) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<FakePluginCall> found;
    for (const FakePluginCall& call : calls) {
      if (call.kind == kind) found.push_back(call);
    }
    return found;
  }
};

// A fake plug-in library opened by the test. Its script stays reachable while this lives.
class FakePluginLibrary {
 public:
  explicit FakePluginLibrary(const std::string& path);
  ~FakePluginLibrary();
  FakePluginLibrary(const FakePluginLibrary&) = delete;
  FakePluginLibrary& operator=(const FakePluginLibrary&) = delete;

  FakePluginScript& script() { return *script_; }
  // Gives up the test's hold on the library (the script is not reachable afterwards).
  void Close();

 private:
  void* handle_ = nullptr;
  FakePluginScript* script_ = nullptr;
};

// The folder that face_add_fake_plugin builds the fakes of `bundle` into.
std::string FakePluginBundle(const std::string& bundle = "fake_bundle");

}  // namespace face_test

// The one export a fake adds to the plug-in's own.
extern "C" face_test::FakePluginScript* FakePluginScriptOf();
