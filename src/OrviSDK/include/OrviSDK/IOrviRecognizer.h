// Public interface of the image face recognizer. Records start with their own size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_FaceFeature.h"
#include "OrviSDK/FR_Records.h"
#include "OrviSDK/FR_Result.h"

struct FR_RecognizerConfig {
  uint32_t size;  // 96
  const char* appBundlePath;
  const char* appDataPath;
  const char* appCachePath;
  int32_t preference;
  int32_t detectionModelSpeedLevel;
  int32_t maxDetectionThreads;
  int32_t extractionModelSpeedLevel;
  int32_t maxExtractionThreads;
  int32_t mode;
  uint8_t gpuId;
  uint32_t maxFrameWidth;   // 0 means 1280
  uint32_t maxFrameHeight;  // 0 means 1280
  uint32_t minFaceWidth;
  int32_t detectOutputOrder;
  uint32_t preferredDetectionBatchSize;
  uint32_t preferredExtractionBatchSize;
  float minFaceWidthRatio;
  int32_t featurePreference;
};

struct FR_ExtractConfig {
  uint32_t size;  // at least 8
  uint32_t extractOptions;
};

static_assert(sizeof(FR_RecognizerConfig) == 96 &&
                  offsetof(FR_RecognizerConfig, appBundlePath) == 8 &&
                  offsetof(FR_RecognizerConfig, preference) == 32 &&
                  offsetof(FR_RecognizerConfig, gpuId) == 56 &&
                  offsetof(FR_RecognizerConfig, maxFrameWidth) == 60 &&
                  offsetof(FR_RecognizerConfig, detectOutputOrder) == 72 &&
                  offsetof(FR_RecognizerConfig, minFaceWidthRatio) == 84 &&
                  offsetof(FR_RecognizerConfig, featurePreference) == 88,
              "FR_RecognizerConfig layout");
static_assert(sizeof(FR_ExtractConfig) == 8, "FR_ExtractConfig layout");

// An object that does not carry an operation yet answers -3 (not implemented) for it.
class IOrviRecognizer : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_RecognizerConfig*) { return FR_NOT_IMPLEMENT; }
  virtual int32_t Finalize() { return FR_NOT_IMPLEMENT; }
  virtual int32_t GetFeatureScheme(FR_FaceFeatureScheme*) { return FR_NOT_IMPLEMENT; }
  virtual int32_t SetProperty(const char*, void*, void*) { return FR_NOT_IMPLEMENT; }
  virtual int32_t GetProperty(const char*, void*, void*) { return FR_NOT_IMPLEMENT; }
  virtual int32_t GetExtractionOption(int32_t, uint32_t*) { return FR_NOT_IMPLEMENT; }
  virtual int32_t SetExtractionOption(int32_t, uint32_t) { return FR_NOT_IMPLEMENT; }
  // Detects and extracts on `imageCount` images; faceCounts gets one count per image.
  virtual int32_t ExtractFace(const FR_ExtractConfig*, const FR_Image*, uint32_t, uint32_t*) {
    return FR_NOT_IMPLEMENT;
  }
  // Per-face results of the last request, by image and face index; negative for a bad index.
  virtual int32_t GetFaceInfo(uint32_t, uint32_t, FR_FaceInfo*) { return FR_NOT_IMPLEMENT; }
  virtual int32_t GetFaceLandmark(uint32_t, uint32_t, FR_FaceLandmark*) { return FR_NOT_IMPLEMENT; }
  virtual int32_t GetFaceAttribute(uint32_t, uint32_t, FR_FaceAttribute*) {
    return FR_NOT_IMPLEMENT;
  }
  virtual int32_t GetFaceFeature(uint32_t, uint32_t, FR_FaceFeature*) { return FR_NOT_IMPLEMENT; }
  virtual int32_t CompareFaceFeature(const FR_FaceFeature*, const FR_FaceFeature*, float*) {
    return FR_NOT_IMPLEMENT;
  }
};
