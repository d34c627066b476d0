// A fake near-infrared plug-in with the slots of NIR::IHVNirCam2DASDetector, built by
// face_add_fake_plugin. It answers from its script and records every call.
#include "face_test/fake_nir_plugin.h"

#ifndef FAKE_PLUGIN_FACTORY
#error FAKE_PLUGIN_FACTORY names the factory export
#endif

namespace {

face_test::FakeNirScript g_fakeNirScript;

// The marker lets a test tell a null pointer from an empty string.
std::string FakeNirText(const char* text) { return text != nullptr ? text : "<null>"; }

class FakeNirCam2DASDetector : public NIR::IHVNirCam2DASDetector {
 public:
  FakeNirCam2DASDetector() {
    std::lock_guard<std::recursive_mutex> lock(g_fakeNirScript.mutex);
    ++g_fakeNirScript.alive;
  }
  ~FakeNirCam2DASDetector() override {
    std::lock_guard<std::recursive_mutex> lock(g_fakeNirScript.mutex);
    --g_fakeNirScript.alive;
  }

  int32_t Initialize(const NIR::HVNirCam2DASInitConfig* config) override {
    std::lock_guard<std::recursive_mutex> lock(g_fakeNirScript.mutex);
    face_test::FakeNirInit init;
    // The record keeps the caller's pointers, which may not outlive the call; the four strings
    // below are copies of their own.
    init.record = *config;
    init.bundle = FakeNirText(config->appBundlePath);
    init.cacheFolder = FakeNirText(config->cacheFolder);
    init.cachePath = FakeNirText(config->appCachePath);
    init.cameraId = FakeNirText(config->cameraId);
    g_fakeNirScript.inits.push_back(init);
    return g_fakeNirScript.initializeResult;
  }

  int32_t Detect(const FR_Image* image, const FR_InfraredImage* infrared,
                 const NIR::HVNirCam2DASDetectInput* input,
                 FR_FaceLivenessResult* results) override {
    std::lock_guard<std::recursive_mutex> lock(g_fakeNirScript.mutex);
    face_test::FakeNirDetect call;
    // The image and results are kept as addresses only, to compare with what the caller passed,
    // while the infrared image and input records are copied.
    call.image = image;
    call.infrared = *infrared;
    call.input = *input;
    call.hasFirstFace = input->firstFace != nullptr;
    // Copied because the pointer inside call.input may dangle once the caller returns. Without a
    // first face, firstFace keeps its initial value and hasFirstFace is false.
    if (call.hasFirstFace) call.firstFace = *input->firstFace;
    call.results = results;
    g_fakeNirScript.detects.push_back(call);
    face_test::FakeNirAnswer answer;
    // An empty queue leaves the default-made answer in use; otherwise each call takes one answer,
    // whatever its face count.
    if (!g_fakeNirScript.answers.empty()) {
      answer = g_fakeNirScript.answers.front();
      g_fakeNirScript.answers.pop_front();
    }
    // Every face gets the same status and confidence, so results must have room for faceCount
    // entries.
    for (uint32_t i = 0; i < input->faceCount; ++i) {
      results[i].status = answer.status;
      results[i].confidence = answer.confidence;
    }
    return answer.result;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) face_test::FakeNirScript* FakeNirScriptOf() {
  return &g_fakeNirScript;
}

extern "C" __attribute__((visibility("default"))) int32_t FAKE_PLUGIN_FACTORY(
    NIR::IHVNirCam2DASDetector** out) {
  std::lock_guard<std::recursive_mutex> lock(g_fakeNirScript.mutex);
  if (out == nullptr) return -4;
  *out = g_fakeNirScript.factoryYieldsNull ? nullptr : new FakeNirCam2DASDetector();
  // The status is 0 even when the script asks for a null detector.
  return 0;
}
