// A fake scoring plug-in with the slots of IHVIpCam2DASDetector, built under any file and
// factory name by face_add_fake_plugin. It answers from its script and records every call.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "face_test/fake_2das_plugin.h"

#ifndef FAKE_PLUGIN_FACTORY
#error FAKE_PLUGIN_FACTORY names the factory export
#endif

namespace {

// Defined before the unload watch, so it is made before it and destroyed after it.
face_test::FakePluginScript g_fakePluginScript;

face_test::FakePluginScript& Script() { return g_fakePluginScript; }

// Tells the observer when the library is unloaded.
struct UnloadWatch {
  ~UnloadWatch() {
    // The mutex is recursive, so the observer, called under it here and in the detector's
    // destructor, can lock the script again on the same thread.
    std::lock_guard<std::recursive_mutex> lock(Script().mutex);
    if (Script().observer) Script().observer("unload");
  }
} g_unloadWatch;

std::string CopyText(const char* text) { return text != nullptr ? text : ""; }

// Appends the rows packed, without the padding between them: at width 2, 3 channels and stride 8 a
// row is 6 bytes, so bytes 0 to 5 and 8 to 13 are taken for two rows. An image with no data, a
// channel count outside 1 to 4, a side over 8192 or a stride shorter than a row adds nothing.
void CopyPixels(const FR_Image& image, std::vector<uint8_t>* pixels) {
  if (image.data == nullptr || image.channels == 0 || image.channels > 4) return;
  const size_t row = static_cast<size_t>(image.width) * image.channels;
  if (image.stride < row || image.height > 8192 || image.width > 8192) return;
  const auto* data = static_cast<const uint8_t*>(image.data);
  for (uint32_t y = 0; y < image.height; ++y) {
    pixels->insert(pixels->end(), data + static_cast<size_t>(y) * image.stride,
                   data + static_cast<size_t>(y) * image.stride + row);
  }
}

// An instance holds only its number, role and scratch record; results and answer queues sit in the
// shared script, so two instances with the same role draw from one queue.
class FakeIpCam2DASDetector : public IHVIpCam2DASDetector {
 public:
  explicit FakeIpCam2DASDetector(int number) : number_(number) {}
  ~FakeIpCam2DASDetector() override {
    std::lock_guard<std::recursive_mutex> lock(Script().mutex);
    Record(face_test::FakePluginCall::kDestroy);
    // The count drops before the observer runs, so the observer sees how many instances are left.
    --Script().instancesAlive;
    if (Script().observer) Script().observer("destroy");
  }

  int32_t Initialize(const HVIpCam2DASInitConfig* config) override {
    std::lock_guard<std::recursive_mutex> lock(Script().mutex);
    face_test::FakePluginCall& call = Record(face_test::FakePluginCall::kInitialize);
    if (config != nullptr) {
      call.init = *config;
      call.bundle = CopyText(config->appBundlePath);
      call.cacheFolder = CopyText(config->cacheFolder);
      call.appCache = CopyText(config->appCachePath);
      call.roleIsNull = config->roleName == nullptr;
      // Record filled in the role held before this call, so the new one is stored in the call as
      // well.
      role_ = CopyText(config->roleName);
      call.role = role_;
    }
    return Script().initializeResult;
  }

  int32_t Detect(const FR_Image* image, const HVIpCam2DASFaceInput* faces,
                 HVIpCam2DASResult* results, uint32_t count) override {
    std::lock_guard<std::recursive_mutex> lock(Script().mutex);
    face_test::FakePluginCall& call = Record(face_test::FakePluginCall::kDetect);
    call.count = count;
    if (image != nullptr && Script().recording) {
      call.image = *image;
      CopyPixels(*image, &call.pixels);
    }
    // The pointed-to landmark and face are copied, as the caller's memory may not outlast the
    // call. A missing one becomes an empty value, which keeps the three lists the same length and
    // index i on the same face.
    for (uint32_t i = 0; faces != nullptr && i < count; ++i) {
      call.inputs.push_back(faces[i]);
      call.landmarks.push_back(faces[i].landmark != nullptr ? *faces[i].landmark
                                                            : FR_FaceLandmark{});
      call.faces.push_back(faces[i].faceInfo != nullptr ? *faces[i].faceInfo : FR_FaceInfo{});
    }
    face_test::FakePluginAnswer answer = Script().defaultAnswer;
    // With answers A and B queued for this role, the first Detect gets A, the second B and the
    // third the default. The answer leaves the queue before it can throw, so a throwing one is
    // used once.
    auto queue = Script().answers.find(role_);
    if (queue != Script().answers.end() && !queue->second.empty()) {
      answer = queue->second.front();
      queue->second.pop_front();
    }
    // The slots are C++ virtuals, so an exception reaches the caller's handlers intact.
    if (answer.throws) throw std::runtime_error("fake plug-in failed to score");
    // One answer serves the whole batch: each face gets the same flag and score.
    for (uint32_t i = 0; results != nullptr && i < count; ++i) {
      results[i].flag = answer.flag;
      results[i].score = answer.score;
    }
    return answer.result;
  }

  int32_t SetProperty(const char* key, void* value, void*) override {
    std::lock_guard<std::recursive_mutex> lock(Script().mutex);
    face_test::FakePluginCall& call = Record(face_test::FakePluginCall::kSetProperty);
    call.key = CopyText(key);
    // Four bytes are read whatever the key, so a non-null value must point to at least an int32_t.
    if (value != nullptr) std::memcpy(&call.intValue, value, sizeof(int32_t));
    return Script().setPropertyResult;
  }

  int32_t GetProperty(const char* key, void*, void*) override {
    std::lock_guard<std::recursive_mutex> lock(Script().mutex);
    Record(face_test::FakePluginCall::kGetProperty).key = CopyText(key);
    return 0;
  }

 private:
  // Starts a record for the caller to fill in. With recording off the caller gets scratch_
  // instead, overwritten by the next call, so the methods need no second path. Use the reference
  // only while the mutex is held.
  face_test::FakePluginCall& Record(face_test::FakePluginCall::Kind kind) {
    face_test::FakePluginCall call;
    call.kind = kind;
    call.instance = number_;
    call.role = role_;
    if (!Script().recording) {
      scratch_ = call;
      return scratch_;
    }
    Script().calls.push_back(call);
    return Script().calls.back();
  }

  int number_;
  std::string role_;
  face_test::FakePluginCall scratch_;
};

}  // namespace

// C linkage keeps the name unmangled, so FakePluginLibrary can find it with dlsym.
extern "C" __attribute__((visibility("default"))) face_test::FakePluginScript*
FakePluginScriptOf() {
  return &Script();
}

extern "C" __attribute__((visibility("default"))) int32_t FAKE_PLUGIN_FACTORY(
    IHVIpCam2DASDetector** out) {
  std::lock_guard<std::recursive_mutex> lock(Script().mutex);
  face_test::FakePluginCall call;
  call.kind = face_test::FakePluginCall::kCreate;
  // Numbers start at 0 and move on only when an instance is made, so a create that yields null
  // carries the same number as the next one.
  call.instance = Script().instancesMade;
  Script().calls.push_back(call);
  if (out == nullptr) return -4;
  if (Script().factoryYieldsNull) {
    *out = nullptr;
    return -1;
  }
  *out = new FakeIpCam2DASDetector(Script().instancesMade++);
  ++Script().instancesAlive;
  return 0;
}
