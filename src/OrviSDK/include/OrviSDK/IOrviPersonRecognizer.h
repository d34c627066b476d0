// Person detection in images the caller hands in, and in live camera streams. Records start with
// their size; results are written into the caller's records.
#pragma once

#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_FaceRecords.h"
#include "OrviSDK/FR_Records.h"

struct FR_PersonRecognizerConfig {
  uint32_t size;  // at least 56
  uint32_t reserved0;
  const char* appBundlePath;  // holds libondra.so and the "model" folder
  const char* appDataPath;    // root of the engine cache folder
  const char* appCachePath;
  int32_t preference;  // bit value 2: prefer the GPU
  int32_t detectionModel;
  int32_t maxDetectionThreads;  // > 0: the detector's thread count
  int32_t detectOutputOrder;
  uint8_t gpuId;
  uint8_t reserved1[7];
};

static_assert(sizeof(FR_PersonRecognizerConfig) == 56 &&
                  offsetof(FR_PersonRecognizerConfig, preference) == 32 &&
                  offsetof(FR_PersonRecognizerConfig, gpuId) == 48,
              "FR_PersonRecognizerConfig layout");

class IOrviPersonRecognizer : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_PersonRecognizerConfig* config) = 0;
  virtual int32_t Finalize() = 0;
  // "Profiling": a one-byte flag.
  virtual int32_t SetProperty(const char* key, void* value, void* extra) = 0;
  // "HardwareEnabled": one byte, whether the engine runs on the GPU.
  virtual int32_t GetProperty(const char* key, void* value, void* extra) = 0;
  virtual int32_t DetectPerson(const FR_Image* image, uint32_t* count) = 0;
  virtual int32_t GetPersonInfo(uint32_t index, FR_PersonInfo* info) = 0;
};
