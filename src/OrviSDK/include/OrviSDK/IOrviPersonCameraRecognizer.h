// Person detection in camera streams: the recognizer opens cameras through the camera manager
// and reports the persons of every analysed frame to the client's callback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_FaceRecords.h"
#include "OrviSDK/FR_VideoFrame.h"
#include "OrviSDK/IOrviCameraModule.h"
#include "OrviSDK/IOrviVideoFrame.h"

struct FR_PersonCameraRecognizerConfig {
  uint32_t size;  // at least 72
  uint32_t reserved0;
  const char* appBundlePath;
  const char* appDataPath;
  const char* appCachePath;
  int32_t preference;  // bit value 4: prefer the GPU
  int32_t detectionModel;
  int32_t maxDetectionThreads;
  int32_t gpuId;
  uint32_t maxFrameWidth;   // 0: 1920
  uint32_t maxFrameHeight;  // 0: 1080
  uint32_t minPersonWidth;
  int32_t detectOutputOrder;
  uint32_t maxNumOfCameras;  // sizes the frame pool
  uint32_t reserved1;
};

static_assert(sizeof(FR_PersonCameraRecognizerConfig) == 72 &&
                  offsetof(FR_PersonCameraRecognizerConfig, gpuId) == 44 &&
                  offsetof(FR_PersonCameraRecognizerConfig, maxNumOfCameras) == 64,
              "FR_PersonCameraRecognizerConfig layout");

struct FR_PersonDetectionResult {
  uint32_t size;  // 24
  uint32_t outputWidth;
  uint32_t outputHeight;
  uint32_t personCount;
  const FR_PersonInfo* persons;  // null when there are none
};

static_assert(sizeof(FR_PersonDetectionResult) == 24 &&
                  offsetof(FR_PersonDetectionResult, persons) == 16,
              "FR_PersonDetectionResult layout");

// Called on the engine's threads (errors also on the recognizer's own thread); the records are
// valid only during the call. The client keeps it alive until Finalize returns. From inside a call
// it may use GetProperty and SetProperty, and the Create operations, which answer -8 while the
// recognizer is finalized or releases its engine (both wait for the callback), or when another
// call keeps them waiting for more than a second; Initialize and Finalize, which would wait for
// the callback itself, answer -6 from it and do nothing.
class IOrviPersonCameraRecognizerCallback {
 public:
  virtual ~IOrviPersonCameraRecognizerCallback() = default;
  virtual void OnPersonDetected(uint64_t camera_id, const FR_VideoFrameInfo* info,
                                const FR_PersonDetectionResult* result) = 0;
  virtual void OnDetectionError(int32_t code) = 0;
};

class IOrviPersonCameraRecognizer : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_PersonCameraRecognizerConfig* config, int32_t callback_type,
                             IOrviPersonCameraRecognizerCallback* callback) = 0;
  virtual int32_t Finalize() = 0;
  virtual int32_t CreateCameraCapturer(int32_t index, const FR_CameraCapturerConfig* config,
                                       IOrviCameraCapturer** out, uint64_t* camera_id) = 0;
  virtual int32_t CreateCameraCapturer(const char* name, const FR_CameraCapturerConfig* config,
                                       IOrviCameraCapturer** out, uint64_t* camera_id) = 0;
  virtual int32_t CreateCameraEnumerator(const FR_CameraEnumeratorConfig* config,
                                         IOrviCameraEnumerator** out) = 0;
  virtual int32_t CreateVideoFrameRenderer(IOrviVideoFrameRenderer** out) = 0;
  virtual int32_t SetProperty(const char* key, void* value, void* extra) = 0;
  // "NumOfGPUDevice" (i32), "HardwareEnabled" and "MovidiusEnabled" (one byte each).
  virtual int32_t GetProperty(const char* key, void* out, void* extra) = 0;
};
