// Liveness for 3D cameras: judges every face box of a colour frame from the matching depth map
// (the depth anti-spoofing engine), stabilises the verdicts over frames in one of three detection
// modes, and adds the rules of particular cameras ("arima": face re-detection on the infrared
// frame; "himax": a distance refinement).
#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "DasStabilizer.h"
#include "DepthLivenessParts.h"
#include "HVOndraLib.h"
#include "LivenessDetectorBase.h"
#include "das_engine_imp.h"

class DepthLivenessDetector : public LivenessDetectorBase<DepthLivenessDetector> {
 public:
  static bool CreateInstance(IOrviLivenessDetector** out);
  // The same with other parts in place of the library's own.
  static bool CreateInstance(const DepthLivenessParts& parts, IOrviLivenessDetector** out);
  // Objects are made by CreateInstance.
  explicit DepthLivenessDetector(const DepthLivenessParts& parts);

  int32_t Finalize() override;
  int32_t Detect(const FR_LivenessDetectConfig* config, const FR_Image* image,
                 const FR_DepthMap* depthMap, const FR_Rectangle* faces, uint32_t count,
                 FR_FaceLivenessResult* results) override;

  // Operations that nothing in the library calls.
  int32_t FinalizeOndraDepthAntiSpoofing();
  int32_t RemoveStabilizeLivenessList(const std::vector<uint32_t>& ids);
  static float calculateConfidence(unsigned live, unsigned spoof);
  int32_t CalibrateInfraredLaserPower(const FR_LivenessDetectConfig* config,
                                      const FR_DepthMap* depthMap, const FR_Rectangle* faces,
                                      uint32_t* status);
  int32_t CalibrateD415LaserPower(const FR_LivenessDetectConfig* config,
                                  const FR_DepthMap* depthMap, const FR_Rectangle* faces,
                                  uint32_t* status);
  static bool checkConsistencyOfColorBbAndNirBb(const FR_Rectangle& a, const FR_Rectangle& b);
  // Max minus min of the 8 x 8 blocks of the first channel, row by row.
  static bool ExtractFlattenDiffImage(const cv::Mat& image, std::vector<int>* out);
  // n x n grids (n = ceil(rows / k)) of block maxima or minima; a block off the image gives 0.
  static void MaxPooling(const cv::Mat& image, cv::Mat* out, int k);
  static void MinPooling(const cv::Mat& image, cv::Mat* out, int k);

 private:
  friend class LivenessDetectorBase<DepthLivenessDetector>;

  ~DepthLivenessDetector() override;

  struct Measurement;
  int32_t InitializeLocked(const FR_LivenessDetectorConfig& config);
  static int32_t SetDetectorProperty(const char* /*key*/, void* /*value*/) { return -4; }
  // "FR::LivenessDetect::InfraredCalibrationStatus" while the infrared option is 2.
  int32_t GetDetectorProperty(const char* key, void* value);
  bool AcceptsInfraredOption() const;
  void UpdateGoals() { ComputeGoals(); }
  int32_t SetUpEngine(const std::string& cameraId);
  void ReadCameraSettings();
  int32_t JudgeDepth(const FR_LivenessDetectConfig& config, const FR_DepthMap* depthMap,
                     const FR_Rectangle* faces, uint32_t count, FR_FaceLivenessResult* results);
  int32_t AntiSpoof(const FR_DepthMap* depthMap, const FR_InfraredImage* infrared,
                    const FR_Rectangle* faces, const FR_Pose* poses,
                    const FR_FaceLandmark* landmarks, uint32_t count, DasLivenessStatus* out);
  int32_t AntiSpoofArima(const FR_DepthMap& depthMap, const FR_InfraredImage* infrared,
                         uint32_t count, HVF::HVFFace* faces, const FR_Pose& pose,
                         DasLivenessStatus* out, bool* predict);
  void WarmUp(const FR_LivenessDetectConfig& config, const FR_DepthMap* depthMap,
              const FR_Rectangle* faces);
  void MeasureFrameRate();
  void StabiliseTracked(const FR_LivenessDetectConfig& config, const FR_Rectangle* faces,
                        uint32_t count, std::vector<DasLivenessStatus>* statuses,
                        std::vector<float>* confidences, int32_t* code);
  void VoteSingleFace(DasLivenessStatus* status, float* confidence);
  void ResetTracking();
  void ComputeGoals();
  int32_t RefineHimaxDistance(const FR_Image* image, const FR_DepthMap* depthMap,
                              const FR_Rectangle* faces, uint32_t count,
                              FR_FaceLivenessResult* results) const;
  bool WithinOwnAngleLimits(const FR_Pose& pose) const;

  DepthLivenessParts parts_;
  std::string bundlePath_;
  std::string cachePath_;
  std::string cacheDataDir_;
  std::vector<FR_FaceFeatureScheme> schemes_;
  std::string cameraId_;
  std::shared_ptr<LivenessFaceTracker> tracker_;
  std::shared_ptr<HVOndraLib> ondraLib_;
  std::shared_ptr<DasEngine> engine_;
  std::shared_ptr<DasStabilizer> stabilizer_;
  uint32_t liveCount_ = 0;
  uint32_t spoofCount_ = 0;
  uint32_t undeterminedCount_ = 0;
  int32_t liveGoal_ = 0;
  int32_t spoofGoal_ = 0;
  int32_t undeterminedGoal_ = 0;
  DasLivenessStatus decided_ = DAS_UNDETERMINED;
  bool hasLastFrameTime_ = false;
  int64_t lastFrameTimeMs_ = 0;
  std::vector<double> frameRateSamples_;
  bool frameRateKnown_ = false;
  double averageFrameRate_ = 0;
  FR_InfraredCalibrationStatus calibrationStatus_{sizeof(FR_InfraredCalibrationStatus), 0, 0};
  std::unique_ptr<InfraredFaceFinder> infraredFinder_;
  float angleLimits_[3] = {0, 0, 0};
  float validRange_[2] = {0, 0};
};
