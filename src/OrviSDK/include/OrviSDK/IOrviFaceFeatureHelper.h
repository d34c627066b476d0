// Public interface of the feature helper (type id 402): feature schemes of the extraction
// models, the serialised feature record and the comparison of two features with a calibrated
// similarity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_FaceFeature.h"

struct FR_FaceFeatureHelperConfig {
  uint32_t size;              // any value is accepted
  const char* appBundlePath;  // holds libondra.so and the "model" folder
  const char* appDataPath;
  const char* appCachePath;
};
static_assert(sizeof(FR_FaceFeatureHelperConfig) == 32, "FR_FaceFeatureHelperConfig is 32 bytes");
static_assert(offsetof(FR_FaceFeatureHelperConfig, appBundlePath) == 8,
              "FR_FaceFeatureHelperConfig layout");
static_assert(offsetof(FR_FaceFeatureHelperConfig, appCachePath) == 24,
              "FR_FaceFeatureHelperConfig layout");

// QueryInterface ids 0 and 1.
class IOrviFaceFeatureHelper : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_FaceFeatureHelperConfig* config) = 0;
  virtual int32_t Finalize() = 0;
  virtual int32_t SetProperty(const char* key, void* value, void* extra) = 0;
  virtual int32_t GetProperty(const char* key, void* value, void* extra) = 0;
  virtual int32_t GetFeatureScheme(int32_t featureType, int32_t featureSubType,
                                   FR_FaceFeatureScheme* out) = 0;
  virtual int32_t GetFeatureScheme(int32_t speedLevel, FR_FaceFeatureScheme* out) = 0;
  virtual int32_t SerializeFaceFeature(const FR_FaceFeature& feature, BaseObject::IBlob** out) = 0;
  virtual int32_t DeserializeFaceFeature(const uint8_t* bytes, uint32_t length,
                                         FR_FaceFeature* out) = 0;
  virtual int32_t CompareFaceFeature(const FR_FaceFeature* a, const FR_FaceFeature* b,
                                     FR_FaceFeatureScheme* scheme, float* confidence,
                                     float* similarity) = 0;
  virtual int32_t CompareFaceFeature(const uint8_t* a, uint32_t lengthA, const uint8_t* b,
                                     uint32_t lengthB, FR_FaceFeatureScheme* scheme,
                                     float* confidence, float* similarity) = 0;
};
