// Liveness for cameras with an infrared frame beside the colour frame. It sets up an embedded
// image face recognizer for the infrared camera model, a face motion tracker and, for two camera
// models, an embedded FNN anti-spoofing detector, and keeps the detection options and tracking
// goals. This build makes no decision: Detect answers "not supported" after its checks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "DepthLivenessParts.h"
#include "LivenessDetectorBase.h"
#include "OrviSDK/IOrvi2DASDetector.h"
#include "OrviSDK/IOrviRecognizer.h"

class InfraredLivenessDetector : public LivenessDetectorBase<InfraredLivenessDetector> {
 public:
  // What the detector embeds; each maker hands out one reference, or false.
  struct Parts {
    std::function<bool(IOrviRecognizer**)> makeRecognizer;
    std::function<bool(IOrvi2DASDetector**)> makeFnnDetector;
    std::function<std::shared_ptr<LivenessFaceTracker>(uint16_t channel,
                                                       const std::vector<FR_FaceFeatureScheme>&)>
        makeTracker;
    // The parts of this build of the library.
    static Parts Default();
  };

  static bool CreateInstance(IOrviLivenessDetector** out);
  // The same with other parts in place of the library's own.
  static bool CreateInstance(const Parts& parts, IOrviLivenessDetector** out);
  // Objects are made by CreateInstance; recognizer and detector are adopted with their reference.
  InfraredLivenessDetector(const Parts& parts, IOrviRecognizer* recognizer,
                           IOrvi2DASDetector* fnnDetector);

  int32_t Finalize() override;
  int32_t Detect(const FR_LivenessDetectConfig* config, const FR_Image* image,
                 const FR_DepthMap* depthMap, const FR_Rectangle* faces, uint32_t count,
                 FR_FaceLivenessResult* results) override;

  void ResetSingleFaceTrackingGoal();
  void ResetTracking();
  // Hooks of near-infrared anti-spoofing; nothing is set up behind them.
  int32_t InitializeNirAntiSpoofing(const FR_LivenessDetectorConfig* config);
  int32_t FinalizeNirAntiSpoofing();

  // Box and confidence operations that nothing in the library calls.
  static float calculateFrRectIou(const FR_Rectangle& a, const FR_Rectangle& b);
  static bool checkConsistencyOfColorBbAndNirBb(const FR_Rectangle& color,
                                                const FR_Rectangle& infrared);
  static bool checkSecondaryFaceLargeEnough(const FR_Rectangle* boxes, uint32_t count);
  static bool checkLargestFaceTooClose(const FR_Rectangle* boxes, uint32_t frameWidth,
                                       uint32_t frameHeight, uint32_t count);
  static float calculateConfidence(unsigned live, unsigned spoof);
  static float getAverageConfidence(const std::vector<float>& confidences);
  static int32_t getFnnFinalResult(const std::vector<int32_t>& results);
  static float getFnnFinalConfidence(const std::vector<float>& confidences);
  float getAverageConfidence() const { return getAverageConfidence(confidences_); }
  int32_t getFnnFinalResult() const { return getFnnFinalResult(fnnResults_); }
  float getFnnFinalConfidence() const { return getFnnFinalConfidence(fnnConfidences_); }
  // The infrared frame around the face box, three times its width and height and centred on it,
  // clipped to the frame; -4 when nothing of it lies in the frame.
  int32_t CropNirFaceImage(const cv::Mat& infrared, const FR_Rectangle& face, cv::Mat* out);

  // Read-outs of the state that the operations above set.
  int32_t livenessGoal() const { return livenessGoal_; }
  int32_t spoofingGoal() const { return spoofingGoal_; }
  int32_t goalWindow() const { return goalWindow_; }
  bool liteMode() const { return liteMode_; }
  const float* rateSettings() const { return rates_; }
  cv::Point cropOrigin() const { return cropOrigin_; }

 private:
  friend class LivenessDetectorBase<InfraredLivenessDetector>;

  ~InfraredLivenessDetector() override;

  int32_t InitializeLocked(const FR_LivenessDetectorConfig& config);
  // "FR::LivenessDetect::EnableInfraredLiteMode" (a byte) sets the rates of the lite mode.
  int32_t SetDetectorProperty(const char* key, void* value);
  static int32_t GetDetectorProperty(const char* /*key*/, void* /*value*/) { return -4; }
  static bool AcceptsInfraredOption() { return true; }
  void UpdateGoals() { ResetSingleFaceTrackingGoal(); }
  FR_RecognizerConfig RecognizerConfig(const FR_LivenessDetectorConfig& config) const;
  int32_t SetUpRecognizer(const FR_LivenessDetectorConfig& config);
  bool UsesFnn() const;

  Parts parts_;
  std::string bundlePath_;
  std::string dataPath_;
  std::string cachePath_;
  std::string cameraId_;
  std::vector<FR_FaceFeatureScheme> schemes_;
  std::shared_ptr<LivenessFaceTracker> tracker_;
  int32_t livenessGoal_ = 0;
  int32_t spoofingGoal_ = 0;
  int32_t goalWindow_ = 0;
  uint32_t frameCount_ = 0;
  uint32_t voteCount_ = 0;
  uint32_t liveCount_ = 0;
  uint32_t spoofCount_ = 0;
  std::vector<float> confidences_;
  float rates_[3] = {30.0f, 30.0f, 30.0f};
  bool liteMode_ = false;
  cv::Point cropOrigin_{0, 0};
  IOrviRecognizer* recognizer_ = nullptr;
  IOrviRecognizerEx* recognizerEx_ = nullptr;
  IOrvi2DASDetector* fnnDetector_ = nullptr;
  std::vector<int32_t> fnnResults_;
  std::vector<float> fnnConfidences_;
};
