// Public interface of the eye-region feature detector and its records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_Records.h"

// The same fields and rules as FR_QualityDetectorConfig.
struct FR_EyeRegionFeatureDetectorConfig {
  uint32_t size;
  // Fills bytes 4 to 7, so the first pointer falls on offset 8 without hidden padding.
  uint32_t reserved0;
  const char* appBundlePath;
  const char* appDataPath;
  const char* appCachePath;
  int32_t preference;
  // One byte at offset 36; the compiler pads three more so that maxFrameWidth starts at 40.
  uint8_t gpuId;
  uint32_t maxFrameWidth;
  uint32_t maxFrameHeight;
};

struct FR_EyeRegionFeatureDetectConfig {
  uint32_t size;
  // Gives the length of both arrays below and of the results array passed to Detect.
  uint32_t faceCount;
  // Both arrays are laid out at the stride of their first record's size.
  const FR_FaceInfo* faceInfos;
  // With a first record of size 40, for example, record 2 is read at byte 80, so records of
  // different sizes cannot share an array.
  const FR_FaceLandmark* faceLandmarks;
};

struct FR_EyeRegionFeatureDetectResult {
  uint32_t size;
  uint8_t eyesOpen;
  uint8_t eyeClosed1;  // eyeClosedScore1 is at least 0.5
  // Two flag bytes and these two bring the offset from 4 to 8, where the float is aligned.
  uint8_t reserved0[2];
  float eyeClosedScore1;
  uint8_t eyeClosed2;
  uint8_t reserved1[3];
  float eyeClosedScore2;
};

// The offsets assume 8-byte pointers: 8 + 3 * 8 = 32 for preference. A 32-bit build stops here.
static_assert(sizeof(FR_EyeRegionFeatureDetectorConfig) == 48 &&
                  offsetof(FR_EyeRegionFeatureDetectorConfig, appBundlePath) == 8 &&
                  offsetof(FR_EyeRegionFeatureDetectorConfig, preference) == 32 &&
                  offsetof(FR_EyeRegionFeatureDetectorConfig, gpuId) == 36 &&
                  offsetof(FR_EyeRegionFeatureDetectorConfig, maxFrameWidth) == 40 &&
                  offsetof(FR_EyeRegionFeatureDetectorConfig, maxFrameHeight) == 44,
              "FR_EyeRegionFeatureDetectorConfig layout");
static_assert(sizeof(FR_EyeRegionFeatureDetectConfig) == 24 &&
                  offsetof(FR_EyeRegionFeatureDetectConfig, faceInfos) == 8 &&
                  offsetof(FR_EyeRegionFeatureDetectConfig, faceLandmarks) == 16,
              "FR_EyeRegionFeatureDetectConfig layout");
static_assert(sizeof(FR_EyeRegionFeatureDetectResult) == 20 &&
                  offsetof(FR_EyeRegionFeatureDetectResult, eyeClosedScore1) == 8 &&
                  offsetof(FR_EyeRegionFeatureDetectResult, eyeClosed2) == 12 &&
                  offsetof(FR_EyeRegionFeatureDetectResult, eyeClosedScore2) == 16,
              "FR_EyeRegionFeatureDetectResult layout");

// Callers reach these methods through vtable slots in declaration order, so inserting or
// reordering one breaks clients that are not rebuilt.
class IOrviEyeRegionFeatureDetector : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_EyeRegionFeatureDetectorConfig* config) = 0;
  virtual int32_t Finalize() = 0;
  // The value is untyped, so the compiler cannot check that it fits the key.
  virtual int32_t SetProperty(const char* key, void* value, void* reserved) = 0;
  virtual int32_t GetProperty(const char* key, void* value, void* reserved) = 0;
  // One result per face of the request, each with its size set by the caller.
  virtual int32_t Detect(const FR_EyeRegionFeatureDetectConfig* config, const FR_Image* image,
                         FR_EyeRegionFeatureDetectResult* results) = 0;
};
