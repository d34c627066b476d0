// A fake multi-frame turn-head plug-in with the slots of IHVMF2DASDetector, built by
// face_add_fake_plugin. It answers from its script and records every call.
#include "face_test/fake_mf_plugin.h"

#ifndef FAKE_PLUGIN_FACTORY
#error FAKE_PLUGIN_FACTORY names the factory export
#endif

namespace {

// Shared by all detectors of this library and handed out by FakeMfScriptOf.
face_test::FakeMfScript g_fakeMfScript;

std::string FakeMfText(const char* text) { return text != nullptr ? text : ""; }

class FakeMf2DASDetector : public IHVMF2DASDetector {
 public:
  FakeMf2DASDetector() {
    std::lock_guard<std::recursive_mutex> lock(g_fakeMfScript.mutex);
    ++g_fakeMfScript.alive;
  }
  ~FakeMf2DASDetector() override {
    std::lock_guard<std::recursive_mutex> lock(g_fakeMfScript.mutex);
    --g_fakeMfScript.alive;
  }

  int32_t Initialize(const HVIpCam2DASInitConfig* config) override {
    std::lock_guard<std::recursive_mutex> lock(g_fakeMfScript.mutex);
    // The copied record still holds the caller's pointers, so the texts are kept apart, three to a
    // call: those of call n, from 0, start at index 3n. The config must not be null.
    g_fakeMfScript.inits.push_back(*config);
    g_fakeMfScript.initTexts.push_back(FakeMfText(config->appBundlePath));
    g_fakeMfScript.initTexts.push_back(FakeMfText(config->cacheFolder));
    g_fakeMfScript.initTexts.push_back(FakeMfText(config->appCachePath));
    return g_fakeMfScript.initializeResult;
  }

  int32_t Detect(const FR_Image* image, const HVIpCam2DASFaceInput* faces, HVMF2DASResult* results,
                 uint32_t count) override {
    std::lock_guard<std::recursive_mutex> lock(g_fakeMfScript.mutex);
    ++g_fakeMfScript.detects;
    g_fakeMfScript.images.push_back(*image);
    // Only the first face is recorded and answered; further results stay untouched. A call with no
    // faces still adds an image and uses up an answer, so images and inputs can differ in length.
    if (count > 0) {
      g_fakeMfScript.inputs.push_back(faces[0]);
      g_fakeMfScript.faces.push_back(*faces[0].faceInfo);
    }
    face_test::FakeMfAnswer answer;
    if (!g_fakeMfScript.answers.empty()) {
      answer = g_fakeMfScript.answers.front();
      g_fakeMfScript.answers.pop_front();
    }
    if (count > 0) {
      results[0].verdict = answer.verdict;
      for (int i = 0; i < 4; ++i) results[0].actionScores[i] = answer.scores[i];
    }
    return answer.result;
  }

  // Only counts the call; queued answers stay in place.
  void Reset() override {
    std::lock_guard<std::recursive_mutex> lock(g_fakeMfScript.mutex);
    ++g_fakeMfScript.resets;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) face_test::FakeMfScript* FakeMfScriptOf() {
  return &g_fakeMfScript;
}

extern "C" __attribute__((visibility("default"))) int32_t FAKE_PLUGIN_FACTORY(
    IHVMF2DASDetector** out) {
  // The detector's constructor locks this mutex again on the same thread, which works only because
  // it is recursive.
  std::lock_guard<std::recursive_mutex> lock(g_fakeMfScript.mutex);
  if (out == nullptr) return -4;
  *out = g_fakeMfScript.factoryYieldsNull ? nullptr : new FakeMf2DASDetector();
  // A scripted null also returns 0, so the caller learns of it from the pointer, not the status.
  return 0;
}
