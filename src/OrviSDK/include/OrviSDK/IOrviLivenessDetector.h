// Public interface of the liveness detectors: per face and per frame, whether the face in front of
// a 3D or infrared camera is live, judged with the colour frame, a depth map and an infrared frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_FaceFeature.h"
#include "OrviSDK/FR_FaceRecords.h"
#include "OrviSDK/FR_Records.h"

// Values of FR_FaceLivenessResult::status.
enum FR_LivenessStatus : uint32_t {
  FR_LIVENESS_STATUS_UNKNOWN = 0,
  FR_LIVENESS_STATUS_REAL = 1,
  FR_LIVENESS_STATUS_SPOOF = 2,
  FR_LIVENESS_STATUS_POSE = 3,      // head pose outside the allowed angles
  FR_LIVENESS_STATUS_TOO_FAR = 4,   // too small (2D) or too far from the camera (depth)
  FR_LIVENESS_STATUS_TOO_NEAR = 5,  // too large (2D) or too near to the camera (depth)
  FR_LIVENESS_STATUS_NEAR_BORDER = 7,
};

// Option ids of Get/SetDetectionOption.
enum FR_LivenessDetectionOption : int32_t {
  FR_LIVENESS_OPTION_DETECTION_MODE = 0,  // 0 per frame, 1 multi-face tracking, 2 single face
  FR_LIVENESS_OPTION_GOAL_LEVEL = 1,      // 0: goals 3/7/7 frames, 1: 6/14/14
  FR_LIVENESS_OPTION_INFRARED = 2,        // camera-specific; 2 enables the calibration status
};

// Values of FR_DepthMap::depthFormat.
enum FR_DepthFormat : uint32_t {
  FR_DEPTH_FORMAT_U16 = 1,
  FR_DEPTH_FORMAT_U8 = 2,
};

// Value of FR_InfraredImage::infraredFormat that the near-infrared detector accepts.
constexpr uint32_t FR_INFRARED_FORMAT_GRAY8 = 2;

struct FR_LivenessDetectorConfig {
  uint32_t size;  // at least 96
  const char* appBundlePath;
  const char* appDataPath;
  const char* appCachePath;
  int32_t livenessMode;  // only 0 is served
  uint64_t reserved;
  const char* depthCamId;
  const FR_FaceFeatureScheme* featureScheme;  // optional
  const char* infraredCamId;
  uint32_t maxFrameWidth;
  uint32_t maxFrameHeight;
  float minFaceWidthRatio;
  uint8_t enableMaskDetection;
  uint32_t preference;  // bit 1 (value 2) asks for GPU inference
  uint8_t gpuId;
};

// Per-face entries hold as many records as there are face boxes; the feature and landmark
// records are packed and stepped over by their own size.
struct FR_LivenessDetectConfig {
  uint32_t size;  // at least 56
  float trackingThreshold;
  const FR_FaceFeature* faceFeatures;  // multi-face tracking only
  const FR_FaceLandmark* faceLandmarks;
  const struct FR_Pose* facePoses;
  uint8_t resetTracking;
  const struct FR_InfraredImage* infraredImage;  // may be null where unused
  uint64_t reserved;
};

struct FR_FaceLivenessResult {
  uint32_t size;     // at least 12
  uint32_t status;   // FR_LivenessStatus
  float confidence;  // 0..1, the likelihood that the face is live
};

// Head-pose angles in degrees, in the order of FR_FaceAttribute's yaw, pitch and roll.
struct FR_Pose {
  float yaw;
  float pitch;
  float roll;
};

struct FR_DepthMap {
  uint32_t size;  // at least 40
  void* data;
  uint32_t width;
  uint32_t height;
  uint32_t stride;       // bytes per row
  uint32_t depthFormat;  // FR_DepthFormat
  uint32_t reserved[2];
};

// Laid out as FR_Image up to the pixel format.
struct FR_InfraredImage {
  uint32_t size;  // the near-infrared detector needs 48
  void* data;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  uint32_t channels;
  uint32_t infraredFormat;  // FR_INFRARED_FORMAT_GRAY8
  uint64_t reserved;
};

// Answer of the key "FR::LivenessDetect::InfraredCalibrationStatus".
struct FR_InfraredCalibrationStatus {
  uint32_t size;  // at least 12
  uint32_t status;
  float value;
};

class IOrviLivenessDetector : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_LivenessDetectorConfig* config) = 0;
  virtual int32_t Finalize() = 0;
  // "Profiling" (byte) and "Performance" (FR_PerformanceStatus) on every detector.
  virtual int32_t SetProperty(const char* key, void* value, void* extra) = 0;
  virtual int32_t GetProperty(const char* key, void* value, void* extra) = 0;
  // Result i answers face box i; `faces`, `results` and the per-face entries of `config` hold
  // `count` entries each.
  virtual int32_t Detect(const FR_LivenessDetectConfig* config, const FR_Image* image,
                         const FR_DepthMap* depthMap, const FR_Rectangle* faces, uint32_t count,
                         FR_FaceLivenessResult* results) = 0;
  virtual int32_t GetDetectionOption(int32_t option, uint32_t* value) = 0;
  virtual int32_t SetDetectionOption(int32_t option, uint32_t value) = 0;
};

static_assert(sizeof(FR_LivenessDetectorConfig) == 96 &&
                  offsetof(FR_LivenessDetectorConfig, appBundlePath) == 8 &&
                  offsetof(FR_LivenessDetectorConfig, livenessMode) == 32 &&
                  offsetof(FR_LivenessDetectorConfig, depthCamId) == 48 &&
                  offsetof(FR_LivenessDetectorConfig, featureScheme) == 56 &&
                  offsetof(FR_LivenessDetectorConfig, infraredCamId) == 64 &&
                  offsetof(FR_LivenessDetectorConfig, maxFrameWidth) == 72 &&
                  offsetof(FR_LivenessDetectorConfig, minFaceWidthRatio) == 80 &&
                  offsetof(FR_LivenessDetectorConfig, enableMaskDetection) == 84 &&
                  offsetof(FR_LivenessDetectorConfig, preference) == 88 &&
                  offsetof(FR_LivenessDetectorConfig, gpuId) == 92,
              "FR_LivenessDetectorConfig layout");
static_assert(sizeof(FR_LivenessDetectConfig) == 56 &&
                  offsetof(FR_LivenessDetectConfig, trackingThreshold) == 4 &&
                  offsetof(FR_LivenessDetectConfig, faceFeatures) == 8 &&
                  offsetof(FR_LivenessDetectConfig, faceLandmarks) == 16 &&
                  offsetof(FR_LivenessDetectConfig, facePoses) == 24 &&
                  offsetof(FR_LivenessDetectConfig, resetTracking) == 32 &&
                  offsetof(FR_LivenessDetectConfig, infraredImage) == 40,
              "FR_LivenessDetectConfig layout");
static_assert(sizeof(FR_FaceLivenessResult) == 12 &&
                  offsetof(FR_FaceLivenessResult, confidence) == 8,
              "FR_FaceLivenessResult layout");
static_assert(sizeof(FR_Pose) == 12, "FR_Pose layout");
static_assert(sizeof(FR_DepthMap) == 40 && offsetof(FR_DepthMap, data) == 8 &&
                  offsetof(FR_DepthMap, stride) == 24 && offsetof(FR_DepthMap, depthFormat) == 28,
              "FR_DepthMap layout");
static_assert(sizeof(FR_InfraredImage) == 48 && offsetof(FR_InfraredImage, data) == 8 &&
                  offsetof(FR_InfraredImage, stride) == 24 &&
                  offsetof(FR_InfraredImage, infraredFormat) == 32,
              "FR_InfraredImage layout");
static_assert(sizeof(FR_InfraredCalibrationStatus) == 12, "FR_InfraredCalibrationStatus layout");
