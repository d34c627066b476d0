// The contract between the SDK and the camera-module plug-ins: the library "lib" + module name +
// ".so" in the application bundle folder, exporting OVCamCreateInstance and, optionally,
// OrviSetFRLogSink.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_Records.h"
#include "OrviSDK/FR_VideoFrame.h"

namespace hv_utility {
class LogSink;
}

struct FR_DepthMap;

// What a module is told at Initialize.
struct FR_CameraModuleConfig {
  uint32_t size;  // 40
  uint32_t reserved;
  const char* appBundlePath;
  const char* appDataPath;
  const char* appCachePath;
  int32_t moduleOption;
  uint32_t reserved2;
};

struct FR_CameraEnumeratorConfig {
  uint32_t size;  // 8
  int32_t enumeratorType;
};

struct FR_CameraCapturerConfig {
  uint32_t size;  // 8
  // 0 a camera of the merged list of enumerator type 0, 1 the basic camera module, 2 the basic
  // image camera module, 3 the basic camera module for requests by name.
  int32_t cameraType;
};

struct FR_CaptureConfig {
  uint32_t size;         // 28
  uint8_t settings[20];  // read by the module only
  int32_t gpuId;
};

static_assert(sizeof(FR_CameraModuleConfig) == 40, "FR_CameraModuleConfig is 40 bytes");
static_assert(offsetof(FR_CameraModuleConfig, moduleOption) == 32, "FR_CameraModuleConfig layout");
static_assert(sizeof(FR_CameraEnumeratorConfig) == 8, "FR_CameraEnumeratorConfig is 8 bytes");
static_assert(sizeof(FR_CameraCapturerConfig) == 8, "FR_CameraCapturerConfig is 8 bytes");
static_assert(sizeof(FR_CaptureConfig) == 28, "FR_CaptureConfig is 28 bytes");
static_assert(offsetof(FR_CaptureConfig, gpuId) == 24, "FR_CaptureConfig layout");

// Keys of IOrviCameraInfo.
#define FR_CAMERA_INFO_DEVICE_ID "FR::CameraInfo::DeviceID"
#define FR_CAMERA_INFO_DEVICE_NAME "FR::CameraInfo::DeviceName"
#define FR_CAMERA_INFO_DEVICE_PATH "FR::CameraInfo::DevicePath"
#define FR_CAMERA_INFO_DEVICE_3D_MODEL_ID "FR::CameraInfo::Device3DModelID"
#define FR_CAMERA_INFO_DEVICE_IR_MODEL_ID "FR::CameraInfo::DeviceIRModelID"

// Keys of a module capturer.
#define FR_CAMERA_SETTING_FRAME_ALLOCATOR "FR::CameraSetting::OrviFrameAllocator"
#define FR_CAMERA_SETTING_ENABLE_SEI_FACE_PARSE "FR::CameraSetting::EnableSeiFaceParse"
#define FR_CAMERA_SETTING_OUTPUT_FRAME_RATE "FR::CameraSetting::OutputFrameRate"
#define FR_CAMERA_SETTING_FRAME_RATE "FR::CameraSetting::FrameRate"

// One camera as a module describes it. Negative results: no such value.
class IOrviCameraInfo : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t GetString(const char* key, BaseObject::ICharString** out) = 0;
  virtual int32_t Reserved1() = 0;
  virtual int32_t Reserved2() = 0;
  virtual int32_t GetInteger(const char* key, int32_t* out) = 0;
};

class IOrviCameraEnumerator : public BaseObject::IRefCountedObject {
 public:
  virtual void Reset() = 0;
  // Negative: no further camera.
  virtual int32_t Next() = 0;
  virtual int32_t GetCurrent(IOrviCameraInfo** out) = 0;
};

// Called on the module's threads; not reference-counted.
class IOrviVideoStreamHandler {
 public:
  virtual void OnVideoFrame(const FR_VideoFrameInfo* info, const FR_Image* image,
                            const FR_DepthMap* depth) = 0;
  virtual void OnEndOfStream() = 0;
  virtual void OnError(int32_t code) = 0;

 protected:
  virtual ~IOrviVideoStreamHandler() = default;
};

// Receives the frames with their SEI face data while SEI face parsing is on.
class IOrviFrameDataHandler {
 public:
  virtual void OnVideoFrameAndData(const FR_VideoFrameInfo* info, const FR_Image* image,
                                   const FR_VideoFrameData* data) = 0;

 protected:
  virtual ~IOrviFrameDataHandler() = default;
};

// A source fed with images by the client; reached by QueryInterface id 2 of a capturer.
class IOrviImageStream : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t AddImage(const FR_Image* image, int64_t* out) = 0;
  virtual int32_t AddImage(const char* path, int64_t* out) = 0;
};

class IOrviCameraCapturer : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Start(const FR_CaptureConfig* config, IOrviVideoStreamHandler* handler) = 0;
  virtual int32_t Stop() = 0;
  virtual int32_t SetProperty(const char* key, void* value, void* extra) = 0;
  virtual int32_t GetProperty(const char* key, void* out, void* extra) = 0;
};

// The instance a module hands out. Negative results are error codes that callers pass on.
class IOrviCamera : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_CameraModuleConfig* config) = 0;
  virtual int32_t Reserved1() = 0;
  virtual int32_t Reserved2() = 0;
  virtual int32_t Reserved3() = 0;
  virtual int32_t CreateCameraEnumerator(const FR_CameraEnumeratorConfig* config,
                                         IOrviCameraEnumerator** out) = 0;
  virtual int32_t CreateCameraCapturer(const FR_CameraCapturerConfig* config, int32_t index,
                                       IOrviCameraCapturer** out) = 0;
  virtual int32_t CreateCameraCapturer(const FR_CameraCapturerConfig* config, const char* name,
                                       IOrviCameraCapturer** out) = 0;
};

// The module's exports.
constexpr int32_t kOrviCameraModuleVersion = 5203;
constexpr const char kOrviCameraCreateInstanceName[] = "OVCamCreateInstance";
constexpr const char kOrviCameraSetLogSinkName[] = "OrviSetFRLogSink";
using OVCamCreateInstanceFunc = int32_t (*)(int32_t version, IOrviCamera** out);
using OrviSetFRLogSinkFunc = void (*)(hv_utility::LogSink* sink);
