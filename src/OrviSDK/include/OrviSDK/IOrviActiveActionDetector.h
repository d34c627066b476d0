// Public interface of the active-action detector: it asks for a nod and confirms, frame after
// frame, that the same face performs the two head movements of one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_Records.h"

// Bits of FR_ActiveActionDetectorConfig::actionFlags and of the result of Detect.
constexpr uint32_t FR_ACTIVE_ACTION_NOD_HEAD = 0x2;
// Bit of FR_ActiveActionDetectorConfig::preference that asks for GPU inference.
constexpr uint32_t FR_ACTIVE_ACTION_PREFER_GPU = 0x2;

struct FR_ActiveActionDetectorConfig {
  uint32_t size;  // at least 48
  const char* appBundlePath;
  const char* appDataPath;
  const char* appCachePath;
  uint32_t actionFlags;  // the actions to check; 0 none
  uint32_t preference;
  uint8_t pluginOption;  // handed through to the turn-head plug-in
};

struct FR_ActiveActionDetectConfig {
  uint32_t size;  // at least 40
  const FR_FaceInfo* faceInfo;
  const FR_FaceLandmark* faceLandmark;
  const FR_FaceAttribute* faceAttribute;
  const FR_Image* image;
};

static_assert(sizeof(FR_ActiveActionDetectorConfig) == 48 &&
                  offsetof(FR_ActiveActionDetectorConfig, actionFlags) == 32 &&
                  offsetof(FR_ActiveActionDetectorConfig, pluginOption) == 40,
              "FR_ActiveActionDetectorConfig layout");
static_assert(sizeof(FR_ActiveActionDetectConfig) == 40 &&
                  offsetof(FR_ActiveActionDetectConfig, image) == 32,
              "FR_ActiveActionDetectConfig layout");

class IOrviActiveActionDetector : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_ActiveActionDetectorConfig* config) = 0;
  virtual int32_t Finalize() = 0;
  virtual int32_t SetProperty(const char* key, void* value, void* extra) = 0;
  virtual int32_t GetProperty(const char* key, void* value, void* extra) = 0;
  // `result` gets FR_ACTIVE_ACTION_NOD_HEAD when this frame completed a nod.
  virtual int32_t Detect(const FR_ActiveActionDetectConfig* config, int32_t* result) = 0;
};
