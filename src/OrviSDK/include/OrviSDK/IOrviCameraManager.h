// Public interface of the camera-module manager.
#pragma once

#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/IOrviCameraModule.h"

// Sets up a manager from a record of folders and options, then has it hand out camera enumerators
// and capturers, the latter picked by index or by name. Both kinds of request take the config
// records of the camera-module contract.
struct FR_CameraManagerConfig {
  uint32_t size;  // 40
  uint32_t reserved;
  const char* appBundlePath;
  const char* appDataPath;
  const char* appCachePath;
  uint32_t options;  // 8: skip the CUDA probe
  uint32_t reserved2;
};

static_assert(sizeof(FR_CameraManagerConfig) == 40, "FR_CameraManagerConfig is 40 bytes");
static_assert(offsetof(FR_CameraManagerConfig, options) == 32, "FR_CameraManagerConfig layout");

class IOrviCameraManager : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_CameraManagerConfig* config) = 0;
  virtual int32_t Finalize() = 0;
  // With cameraType 0 the index refers to the merged list of enumerator type 0. A literal 0
  // resolves to this overload, while nullptr picks the one that takes a name.
  virtual int32_t CreateCameraCapturer(int32_t index, const FR_CameraCapturerConfig* config,
                                       IOrviCameraCapturer** out) = 0;
  virtual int32_t CreateCameraCapturer(const char* name, const FR_CameraCapturerConfig* config,
                                       IOrviCameraCapturer** out) = 0;
  virtual int32_t CreateCameraEnumerator(const FR_CameraEnumeratorConfig* config,
                                         IOrviCameraEnumerator** out) = 0;
  // value points at one byte; the third argument is ignored.
  virtual int32_t SetProperty(const char* key, void* value, void* extra) = 0;
  virtual int32_t GetProperty(const char* key, void* out, void* extra) = 0;
};
