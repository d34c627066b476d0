// A second liveness detector whose answers a test scripts, for the hybrid detector's seam, and
// the detect records the hybrid tests share.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "OrviSDK/IOrviLivenessDetector.h"
#include "RefCountedObject.h"
#include "depth_liveness_fixture.h"

namespace hybrid_fixture {

// Answers from its public fields and records what it was asked. One mutex guards both, so a test
// holds it through Hold() while a worker may be calling. Instances are made with new plus AddRef
// and end with the last Release.
class ScriptedLivenessDetector : public BaseObject::RefCountedObject<IOrviLivenessDetector> {
 public:
  ScriptedLivenessDetector() = default;

  int32_t Initialize(const FR_LivenessDetectorConfig*) override { return 0; }
  int32_t Finalize() override { return 0; }
  int32_t SetProperty(const char* key, void*, void*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The key is logged before the code is returned, so refused keys count too.
    propertyKeys.push_back(key);
    return setPropertyCode;
  }
  int32_t GetProperty(const char* key, void* value, void*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative code wins over the size check below. Another key gets the code alone, with the
    // value left untouched.
    if (std::strcmp(key, "Performance") != 0 || getPropertyCode < 0) return getPropertyCode;
    auto* status = static_cast<FR_PerformanceStatus*>(value);
    if (status->size < sizeof(FR_PerformanceStatus)) return -7;
    *status = performance;
    return 0;
  }
  // Stays silent for `silence` (the lock given up meanwhile), then reads the caller's records as a real detector would
  // and writes the scripted results.
  int32_t Detect(const FR_LivenessDetectConfig* config, const FR_Image*, const FR_DepthMap*,
                 const FR_Rectangle* faces, uint32_t count,
                 FR_FaceLivenessResult* results) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted on entry, while `finished` counts completed calls; the two differ while a call is
    // still silent.
    ++detects;
    entered.notify_all();
    // The predicate is always false, so an early wake-up cannot shorten the wait. The mutex is
    // free meanwhile, which lets Hold() and WaitEntered() through.
    quiet_.wait_for(lock, silence, [] { return false; });
    lastConfigSize = config->size;
    lastBoxes.assign(faces, faces + count);
    for (uint32_t i = 0; i < count; ++i) {
      if (results[i].size < sizeof(FR_FaceLivenessResult)) return -7;
      // Faces beyond the end of the script keep the entries the caller passed in.
      if (i < script.size()) results[i] = script[i];
    }
    ++finished;
    return detectCode;
  }
  int32_t GetDetectionOption(int32_t option, uint32_t* value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    options.push_back(option);
    *value = optionValue;
    return optionCode;
  }
  int32_t SetDetectionOption(int32_t option, uint32_t value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    options.push_back(option);
    // Stored even when optionCode is a refusal.
    optionValue = value;
    return optionCode;
  }

  void WaitEntered(int detectCalls) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count runs over the detector's whole life, so a later call needs a higher number.
    entered.wait(lock, [&] { return detects >= detectCalls; });
  }
  // Locks the script against the detector's thread for the scope of the returned guard.
  std::unique_lock<std::mutex> Hold() { return std::unique_lock<std::mutex>(mutex_); }

  std::vector<FR_FaceLivenessResult> script;
  int32_t detectCode = 0;
  std::chrono::milliseconds silence{0};
  int detects = 0;
  int finished = 0;
  uint32_t lastConfigSize = 0;
  std::vector<FR_Rectangle> lastBoxes;
  // The code for an unknown key, so by default this detector leaves properties to the other one.
  int32_t setPropertyCode = -4;
  std::vector<std::string> propertyKeys;
  int32_t getPropertyCode = 0;
  // Six different times, so that swapped fields show up in a sum.
  FR_PerformanceStatus performance{sizeof(FR_PerformanceStatus), {1, 2, 3, 4, 5, 6}};
  int32_t optionCode = 0;
  uint32_t optionValue = 0;
  std::vector<int32_t> options;
  std::condition_variable entered;

 private:
  ~ScriptedLivenessDetector() override = default;
  std::mutex mutex_;
  std::condition_variable quiet_;
};

// The record points into the strings of the same object, so the object must outlive its use, and a
// copy would still point at the original's strings.
struct DetectorConfig {
  explicit DetectorConfig(const depth_fixture::Bundle& bundle)
      : bundlePath(bundle.path()), dataPath(bundle / "data"), cachePath(bundle / "cache") {
    record.size = sizeof(record);
    record.appBundlePath = bundlePath.c_str();
    record.appDataPath = dataPath.c_str();
    record.appCachePath = cachePath.c_str();
    // One of the two cameras for which the bundle holds models, with a valid range of 300 to 900.
    record.depthCamId = "d415";
  }
  std::string bundlePath, dataPath, cachePath;
  FR_LivenessDetectorConfig record{};
};

// One face at the fixture's place on `map`, judged on its own (detection mode 0).
struct OneFace {
  // Refers to the pixels of `map` without copying them, so the map must outlive this object.
  explicit OneFace(cv::Mat& map) : depth(depth_fixture::DepthMap(map)) {
    config.size = sizeof(config);
    // Points at members of this same object, so a copy would refer to the original's landmarks and
    // pose.
    config.faceLandmarks = &landmark;
    config.facePoses = &pose;
  }
  int32_t DetectWith(IOrviLivenessDetector* detector) {
    // Status 99 and confidence -1 mark a result that the detector did not write.
    result = {sizeof(FR_FaceLivenessResult), 99, -1};
    return detector->Detect(&config, nullptr, &depth, &box, 1, &result);
  }
  FR_FaceLandmark landmark = depth_fixture::Landmark();
  FR_Pose pose{0, 0, 0};
  FR_Rectangle box = depth_fixture::Box();
  FR_DepthMap depth;
  FR_LivenessDetectConfig config{};
  FR_FaceLivenessResult result{};
};

}  // namespace hybrid_fixture
