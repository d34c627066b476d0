// A fake frame-detector plug-in with the slots of IOVDFrameDetector, its factory export named by
// FAKE_PLUGIN_FACTORY. It answers from its script, frame by frame, and records every call.
#include <stdexcept>

#include "fake_ovd_script.h"

#ifndef FAKE_PLUGIN_FACTORY
#error FAKE_PLUGIN_FACTORY names the factory export
#endif

// Plays a frame detector whose results a test lays down beforehand. The factory, the detector and
// the test share one script in this library: the factory hands out a detector, and Detect first
// stores what it was given, then takes the next queued answer, or the default once the queue is
// empty. The script's recursive mutex guards these steps, so a test should hold it while touching
// the script.
#define FAKE_OVD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

fake_ovd::Script g_fakeOvdScript;

fake_ovd::Script& S() { return g_fakeOvdScript; }

class FakeOvdDetector : public IOVDFrameDetector {
 public:
  // No lock is taken here because construction runs inside the factory and deletion inside
  // Release, and both hold the script's mutex.
  FakeOvdDetector() { ++S().alive; }
  ~FakeOvdDetector() override { --S().alive; }
  uint32_t AddRef() const override {
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    return ++S().refs;
  }
  uint32_t Release() const override {
    // The mutex belongs to the script and not to the detector, so the guard can still unlock it
    // after delete this.
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    const uint32_t left = --S().refs;
    if (left == 0) delete this;
    return left;
  }
  bool QueryInterface(const uint32_t&, void**) override { return false; }
  int32_t Initialize(const OVD_InitConfig* config) override {
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    S().initSizes.push_back(config != nullptr ? config->size : 0);
    return S().initializeResult;
  }
  int32_t Finalize() override {
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    ++S().finalizes;
    return 0;
  }
  int32_t SetProperty(const char*, void*, void*) override { return -1; }
  int32_t GetProperty(const char*, void*, void*) override { return -1; }
  int32_t Detect(const OVD_DetectInput* input, const FR_Image* image, OVD_LineInfo* corners,
                 uint32_t* count, float* confidence) override {
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    fake_ovd::Request request;
    if (input != nullptr) {
      request.input = *input;
      // The input holds only a pointer to the boxes, so they are copied while the call lasts; at
      // most 16 are kept.
      for (uint32_t i = 0; input->boxes != nullptr && i < input->boxCount && i < 16; ++i) {
        request.boxes.push_back(input->boxes[i]);
      }
    }
    if (image != nullptr) request.image = *image;
    request.countIn = count != nullptr ? *count : 0;
    for (uint32_t i = 0; corners != nullptr && i < request.countIn && i < 4; ++i) {
      request.cornersIn.push_back(corners[i]);
    }
    request.confidenceGiven = confidence != nullptr;
    // Stored before the answer is chosen, so a call that throws or fails is recorded too.
    S().requests.push_back(request);

    fake_ovd::Answer answer = S().defaultAnswer;
    if (!S().answers.empty()) {
      answer = S().answers.front();
      S().answers.pop_front();
    }
    // The slots are C++ virtuals, so an exception reaches the caller's handlers intact.
    if (answer.throws) throw std::runtime_error("fake frame detector failed");
    // A negative result still delivers the confidence but leaves corners and count as the caller
    // had them.
    if (confidence != nullptr) *confidence = answer.confidence;
    if (answer.result < 0) return answer.result;
    // Writes no more corners than the caller announced: with a count of 2 on entry, two are
    // written, and only their x and y change.
    for (uint32_t i = 0; corners != nullptr && i < request.countIn && i < 4; ++i) {
      corners[i].x = answer.corners[i].x;
      corners[i].y = answer.corners[i].y;
    }
    if (count != nullptr) *count = answer.count;
    return answer.result;
  }
};

}  // namespace

FAKE_OVD_EXPORT fake_ovd::Script* FakeOvdScriptOf() { return &S(); }

FAKE_OVD_EXPORT int32_t FAKE_PLUGIN_FACTORY(int32_t kind, IOVDFrameDetector** out) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  S().factoryKinds.push_back(kind);
  if (out == nullptr || kind != 1) return -1;
  if (S().factoryResult < 0) return S().factoryResult;
  if (S().factoryYieldsNull) {
    *out = nullptr;
    return S().factoryResult;
  }
  *out = new FakeOvdDetector();
  (*out)->AddRef();
  return S().factoryResult;
}
