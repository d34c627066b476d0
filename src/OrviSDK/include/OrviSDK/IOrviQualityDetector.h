// Public interface of the face photo quality detector. Records start with their own size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_Records.h"
#include "OrviSDK/FR_Result.h"

struct FR_QualityDetectorConfig {
  uint32_t size;  // at least 48
  uint32_t reserved0;
  const char* appBundlePath;
  const char* appDataPath;
  const char* appCachePath;
  int32_t preference;  // bit 0x2: try the GPU first
  uint8_t gpuId;
  uint32_t maxFrameWidth;
  uint32_t maxFrameHeight;
};

// Bits of FR_QualityDetectConfig::qualityChecks and FR_QualityDetectResult::failedChecks.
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

struct FR_QualityDetectConfig {
  uint32_t size;  // at least 64
  uint32_t qualityChecks;
  uint32_t reserved1[4];
  uint32_t faceCount;
  const FR_FaceInfo* faceInfos;          // at the stride of the first record's size
  const FR_FaceLandmark* faceLandmarks;  // at the stride of the first record's size
  uint64_t reserved2;
  int32_t minQualityLevel;  // negative means 2
};

struct FR_QualityDetectResult {
  uint32_t size;  // at least 64
  uint32_t failedChecks;
  float reserved1;
  float reserved2;
  uint32_t reserved3;
  float yaw;
  float pitch;
  float roll;
  float qualityScore;
  int32_t qualityLevel;
  int32_t blurLevel;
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
                  offsetof(FR_QualityDetectConfig, reserved1) == 8 &&
                  offsetof(FR_QualityDetectConfig, faceCount) == 24 &&
                  offsetof(FR_QualityDetectConfig, faceInfos) == 32 &&
                  offsetof(FR_QualityDetectConfig, faceLandmarks) == 40 &&
                  offsetof(FR_QualityDetectConfig, minQualityLevel) == 56,
              "FR_QualityDetectConfig layout");
static_assert(sizeof(FR_QualityDetectResult) == 64 &&
                  offsetof(FR_QualityDetectResult, qualityScore) == 32 &&
                  offsetof(FR_QualityDetectResult, occlusionDetails) == 44 &&
                  offsetof(FR_QualityDetectResult, qualityScore2) == 52 &&
                  offsetof(FR_QualityDetectResult, blurLevel2) == 60,
              "FR_QualityDetectResult layout");

// An object that does not carry an operation yet answers -3 (not implemented) for it.
class IOrviQualityDetector : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_QualityDetectorConfig*) { return FR_NOT_IMPLEMENT; }
  virtual int32_t Finalize() { return FR_NOT_IMPLEMENT; }
  virtual int32_t SetProperty(const char*, void*, void*) { return FR_NOT_IMPLEMENT; }
  virtual int32_t GetProperty(const char*, void*, void*) { return FR_NOT_IMPLEMENT; }
  // Judges config->faceCount faces of the image; one 64-byte result per face.
  virtual int32_t Detect(const FR_QualityDetectConfig*, const FR_Image*, FR_QualityDetectResult*) {
    return FR_NOT_IMPLEMENT;
  }
  virtual bool GetHasQualityCheck() { return false; }
};
