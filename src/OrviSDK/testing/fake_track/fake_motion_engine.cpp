// A stand-in for the outside motion engine libTrack.so, with its factory export named by
// FAKE_PLUGIN_FACTORY (a build under another name has no CreateMDEngine). Answers from its
// script and records every call.
#include <utility>

#include "fake_motion_engine.h"

#ifndef FAKE_PLUGIN_FACTORY
#error FAKE_PLUGIN_FACTORY names the factory export
#endif

namespace {

// Every exported factory or engine call is appended to this one object under its mutex, and engine
// methods then take their return code from it. The engines hold no state of their own, so all of
// them share one set of codes and one call list. FakeMotionScriptOf hands out this same live
// object without locking, so a caller must hold the mutex itself while engines may be in use.
orvi_motion_test::FakeMotionScript g_fakeMotionScript;

class FakeMotionEngine : public MDEngine {
 public:
  int32_t Initialize() override { return Record("Initialize", {}); }
  int32_t Uninitialize() override { return Record("Uninitialize", {}); }
  int32_t SetFrameInfo(const MDVideoInfo* info) override {
    if (info == nullptr) return Record("SetFrameInfo", {});
    return Record("SetFrameInfo", {double(info->width), double(info->height), double(info->stride),
                                   double(info->bitsPerPixel), double(info->colorKind)});
  }
  int32_t SetInverseScan(bool inverse) override {
    return Record("SetInverseScan", {inverse ? 1.0 : 0.0});
  }
  int32_t SetSensitivity(int32_t sensitivity) override {
    return Record("SetSensitivity", {double(sensitivity)});
  }
  int32_t SetDetectRect(float left, float top, float right, float bottom) override {
    return Record("SetDetectRect", {left, top, right, bottom});
  }
  int32_t SetNoMotionThreshold(uint32_t threshold) override {
    return Record("SetNoMotionThreshold", {double(threshold)});
  }
  int32_t Detect(const uint8_t* pixels, bool* motion) override {
    // Held across both the code and the motion answer, so a script change made under the mutex
    // cannot fall between them. Record locks again on the same thread, which needs the recursive
    // mutex.
    std::lock_guard<std::recursive_mutex> lock(g_fakeMotionScript.mutex);
    const int32_t code = Record("Detect", {}, pixels);
    if (code == 0 && motion != nullptr) *motion = g_fakeMotionScript.motion;
    return code;
  }

 private:
  int32_t Record(const char* name, std::vector<double> args, const void* pixels = nullptr) {
    std::lock_guard<std::recursive_mutex> lock(g_fakeMotionScript.mutex);
    g_fakeMotionScript.calls.push_back({name, this, std::move(args), pixels});
    // Codes queue per method name and are used up in order; an empty queue means 0. With {-1, 0}
    // queued for "Detect", the first call returns -1 and leaves *motion alone, while the second
    // and later ones return 0 and write it.
    std::deque<int32_t>& queue = g_fakeMotionScript.codes[name];
    if (queue.empty()) return 0;
    const int32_t code = queue.front();
    queue.pop_front();
    return code;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) orvi_motion_test::FakeMotionScript*
FakeMotionScriptOf() {
  return &g_fakeMotionScript;
}

extern "C" __attribute__((visibility("default"))) bool FAKE_PLUGIN_FACTORY(MDEngine** engine) {
  std::lock_guard<std::recursive_mutex> lock(g_fakeMotionScript.mutex);
  g_fakeMotionScript.calls.push_back({"CreateMDEngine", nullptr, {}, nullptr});
  if (engine == nullptr || !g_fakeMotionScript.createSucceeds) return false;
  *engine = new FakeMotionEngine();
  ++g_fakeMotionScript.enginesAlive;
  return true;
}

extern "C" __attribute__((visibility("default"))) void ReleaseMDEngine(MDEngine** engine) {
  std::lock_guard<std::recursive_mutex> lock(g_fakeMotionScript.mutex);
  // Recorded before the null check and the delete, so refused releases are listed too. The stored
  // pointer outlives its engine: compare it, but do not dereference it.
  g_fakeMotionScript.calls.push_back(
      {"ReleaseMDEngine", engine != nullptr ? *engine : nullptr, {}, nullptr});
  if (engine == nullptr || *engine == nullptr) return;
  delete *engine;
  *engine = nullptr;
  --g_fakeMotionScript.enginesAlive;
}
