/*
 * Supplies the depth liveness detector with its default parts: a face tracker, an infrared face
 * finder and a clock. Default() only stores three callables; trackers and finders are made when
 * the detector invokes them. The tracker is a thin adapter over FaceMotionTracker2. The finder
 * wraps an embedded recognizer and must go through Create, Initialize, DetectFaces and GetFace in
 * that order, since each step relies on what the one before left behind.
 */
#include "DepthLivenessParts.h"

#include <chrono>

#include "FaceMotionTracker2.h"
#include "OrviRecognizer2.h"
#include "OrviSDK/IOrviRecognizer.h"

namespace {

// The face motion tracker of multi-face tracking.
class DepthLivenessMotionTracker : public LivenessFaceTracker {
 public:
  DepthLivenessMotionTracker(uint16_t channel, const std::vector<FR_FaceFeatureScheme>& schemes)
      : tracker_(static_cast<int16_t>(channel), schemes) {}

  int32_t Update(float threshold, const std::vector<LivenessTrackFace>& faces,
                 std::vector<uint32_t>* ids, std::vector<uint32_t>* newIds,
                 std::vector<uint32_t>* endedIds) override {
    // The entries borrow pointers to the caller's boxes and features, so `faces` must stay
    // unchanged until the tracker returns. Entry i stands for face i.
    std::vector<FaceMotionTracker2::FaceInfo> infos(faces.size());
    for (size_t i = 0; i < faces.size(); ++i) {
      infos[i].box = &faces[i].box;
      infos[i].feature = faces[i].feature;
    }
    return tracker_.Update(threshold, infos, ids, newIds, endedIds);
  }

  void Reset(std::vector<uint32_t>* ids) override { tracker_.Reset(ids); }

 private:
  FaceMotionTracker2 tracker_;
};

// The request record of IOrviRecognizerEx::DetectFace: its size and the detection options.
struct DepthLivenessDetectRequest {
  uint32_t size;
  uint32_t options;
};

// Face detection of the image face recognizer, embedded in the detector.
class RecognizerInfraredFaceFinder : public InfraredFaceFinder {
 public:
  ~RecognizerInfraredFaceFinder() override {
    // The two pointers are separate references to one recognizer, so each needs its own Release.
    // Finalize comes before the last of them, while the object is still held.
    if (detector_ != nullptr) detector_->Release();
    if (recognizer_ != nullptr) {
      recognizer_->Finalize();
      recognizer_->Release();
    }
  }

  bool Create() { return OrviRecognizer2::CreateInstance(&recognizer_); }

  int32_t Initialize(const std::string& bundlePath, const std::string& dataPath,
                     const std::string& cachePath) override {
    if (recognizer_ == nullptr) return -8;
    FR_RecognizerConfig config{};
    config.size = sizeof(FR_RecognizerConfig);
    config.appBundlePath = bundlePath.c_str();
    config.appDataPath = dataPath.c_str();
    config.appCachePath = cachePath.c_str();
    config.maxDetectionThreads = 4;
    config.maxFrameWidth = 640;
    config.maxFrameHeight = 480;
    config.detectOutputOrder = 2;
    config.minFaceWidthRatio = 0.18f;
    const int32_t code = recognizer_->Initialize(&config);
    // Fetched once and kept over repeated Initialize calls, because the destructor releases a
    // single reference. The fetch runs even after a failed Initialize, whose code still reaches
    // the caller.
    if (detector_ == nullptr) {
      void* view = nullptr;
      if (recognizer_->QueryInterface(2, &view)) detector_ = static_cast<IOrviRecognizerEx*>(view);
    }
    return code;
  }

  int32_t DetectFaces(const FR_Image& image, uint32_t* count) override {
    *count = 0;
    // Still null before Initialize, or when the recognizer did not offer the extended interface.
    if (detector_ == nullptr) return -1;
    const DepthLivenessDetectRequest request{sizeof(DepthLivenessDetectRequest), 0x84};
    return detector_->DetectFace(reinterpret_cast<const FR_DetectConfig*>(&request), &image, count);
  }

  // Expects an index below the count of the last DetectFaces. Landmarks are read first; if that
  // fails, `info` has had nothing but its size set.
  int32_t GetFace(uint32_t index, FR_FaceInfo* info, FR_FaceLandmark* landmark) override {
    info->size = sizeof(FR_FaceInfo);
    landmark->size = sizeof(FR_FaceLandmark);
    const int32_t code = recognizer_->GetFaceLandmark(0, index, landmark);
    if (code < 0) return code;
    return recognizer_->GetFaceInfo(0, index, info);
  }

 private:
  IOrviRecognizer* recognizer_ = nullptr;
  IOrviRecognizerEx* detector_ = nullptr;
};

// A steady clock does not jump when the system time is changed, so differences between two
// readings are usable as durations; a single value says nothing about the time of day.
int64_t DepthLivenessSteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

DepthLivenessParts DepthLivenessParts::Default() {
  DepthLivenessParts parts;
  parts.makeTracker = [](uint16_t channel, const std::vector<FR_FaceFeatureScheme>& schemes) {
    return std::make_shared<DepthLivenessMotionTracker>(channel, schemes);
  };
  parts.makeInfraredFinder = []() -> std::unique_ptr<InfraredFaceFinder> {
    auto finder = std::make_unique<RecognizerInfraredFaceFinder>();
    // A failed creation becomes a null finder, which the caller has to check for.
    if (!finder->Create()) return nullptr;
    return finder;
  };
  parts.nowMs = DepthLivenessSteadyMs;
  return parts;
}
