// Public interface of the frame motion detector: whether a video frame shows motion inside a
// region of interest. Records start with their own size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_FaceRecords.h"
#include "OrviSDK/FR_Records.h"

struct FR_MotionDetectorConfig {
  uint32_t size;
  const char* appBundlePath;  // holds libTrack.so; none of the three may be empty
  const char* appDataPath;
  const char* appCachePath;
};

struct FR_MotionDetectConfig {
  uint32_t size;  // at least 16
  uint8_t reset;  // non-zero sets the engine up again for this frame
  uint8_t inverseScan;
  FR_Rectangle region;  // in image pixels
};

static_assert(sizeof(FR_MotionDetectorConfig) == 32 &&
                  offsetof(FR_MotionDetectorConfig, appBundlePath) == 8 &&
                  offsetof(FR_MotionDetectorConfig, appCachePath) == 24,
              "FR_MotionDetectorConfig layout");
static_assert(sizeof(FR_MotionDetectConfig) == 16 && offsetof(FR_MotionDetectConfig, reset) == 4 &&
                  offsetof(FR_MotionDetectConfig, inverseScan) == 5 &&
                  offsetof(FR_MotionDetectConfig, region) == 6,
              "FR_MotionDetectConfig layout");

class IOrviMotionDetector : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_MotionDetectorConfig* config) = 0;
  virtual int32_t Finalize() = 0;
  // No keys exist: both answer -4.
  virtual int32_t SetProperty(const char* key, void* value, void* extra) = 0;
  virtual int32_t GetProperty(const char* key, void* value, void* extra) = 0;
  // 0 or 1 (the engine's positive answer) with *motion written by the engine, or a negative code.
  virtual int32_t Detect(const FR_MotionDetectConfig* config, const FR_Image* image,
                         bool* motion) = 0;
  // 0 to 100.
  virtual int32_t SetSensitivity(uint32_t sensitivity) = 0;
  // Above 0.
  virtual int32_t SetNoMotionThreshold(uint32_t threshold) = 0;
};
