// Public interface of the face photo quality detector and its records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_Records.h"

// The checks a request asks for, and the ones a face failed.
enum FR_QUALITY_CHECK : uint32_t {
  FR_QUALITY_CHECK_FACE_SIZE = 0x1,
  FR_QUALITY_CHECK_OCCLUSION = 0x2,
  FR_QUALITY_CHECK_BLUR = 0x4,
  FR_QUALITY_CHECK_LIGHTING = 0x8,
  FR_QUALITY_CHECK_EYES_SHUT = 0x10,
  FR_QUALITY_CHECK_FACE_ANGLE = 0x20,
  FR_QUALITY_CHECK_GRAYSCALE = 0x40,
  FR_QUALITY_CHECK_GLASSES = 0x80,
  FR_QUALITY_CHECK_QUALITY_LEVEL = 0x100,
};

struct FR_QualityDetectorConfig {
  uint32_t size;
  uint32_t reserved0;
  const char* appBundlePath;  // holds the engine library and its "model" folder
  const char* appDataPath;    // the engine cache lives below it
  const char* appCachePath;
  int32_t preference;  // 0x2: try the GPU first
  uint8_t gpuId;
  uint32_t maxFrameWidth;  // 0: 1280; at most 4096
  uint32_t maxFrameHeight;
};

struct FR_QualityDetectConfig {
  uint32_t size;
  uint32_t qualityChecks;  // FR_QUALITY_CHECK bits
  uint8_t reserved0[16];
  uint32_t faceCount;
  // Both arrays are laid out at the stride of their first record's size.
  const FR_FaceInfo* faceInfos;
  const FR_FaceLandmark* faceLandmarks;
  uint8_t reserved1[8];
  int32_t minQualityLevel;  // negative: 2
};

struct FR_QualityDetectResult {
  uint32_t size;
  uint32_t failedChecks;  // FR_QUALITY_CHECK bits
  float reserved1;
  float reserved2;
  uint32_t reserved3;
  float yaw;  // degrees
  float pitch;
  float roll;
  float qualityScore;
  int32_t qualityLevel;  // 0 NG, 1 medium, 2 high; -1 unknown
  int32_t blurLevel;     // 0 blurred, 1 intermediate, 2 sharp; -1 not asked
  uint32_t occlusionDetails;
  int32_t glassesLevel;
  float qualityScore2;
  int32_t qualityLevel2;
  int32_t blurLevel2;
};

static_assert(sizeof(FR_QualityDetectorConfig) == 48 &&
                  offsetof(FR_QualityDetectorConfig, appBundlePath) == 8 &&
                  offsetof(FR_QualityDetectorConfig, preference) == 32 &&
                  offsetof(FR_QualityDetectorConfig, gpuId) == 36 &&
                  offsetof(FR_QualityDetectorConfig, maxFrameWidth) == 40 &&
                  offsetof(FR_QualityDetectorConfig, maxFrameHeight) == 44,
              "FR_QualityDetectorConfig layout");
static_assert(sizeof(FR_QualityDetectConfig) == 64 &&
                  offsetof(FR_QualityDetectConfig, faceCount) == 24 &&
                  offsetof(FR_QualityDetectConfig, faceInfos) == 32 &&
                  offsetof(FR_QualityDetectConfig, faceLandmarks) == 40 &&
                  offsetof(FR_QualityDetectConfig, minQualityLevel) == 56,
              "FR_QualityDetectConfig layout");
static_assert(sizeof(FR_QualityDetectResult) == 64 && offsetof(FR_QualityDetectResult, yaw) == 20 &&
                  offsetof(FR_QualityDetectResult, qualityScore) == 32 &&
                  offsetof(FR_QualityDetectResult, occlusionDetails) == 44 &&
                  offsetof(FR_QualityDetectResult, qualityScore2) == 52 &&
                  offsetof(FR_QualityDetectResult, blurLevel2) == 60,
              "FR_QualityDetectResult layout");

class IOrviQualityDetector : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_QualityDetectorConfig* config) = 0;
  virtual int32_t Finalize() = 0;
  virtual int32_t SetProperty(const char* key, void* value, void* reserved) = 0;
  virtual int32_t GetProperty(const char* key, void* value, void* reserved) = 0;
  // One result per face of the request, each with its size set by the caller.
  virtual int32_t Detect(const FR_QualityDetectConfig* config, const FR_Image* image,
                         FR_QualityDetectResult* results) = 0;
  virtual bool GetHasQualityCheck() = 0;
};
