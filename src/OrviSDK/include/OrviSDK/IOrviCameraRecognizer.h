// Public interface of the multi-camera recognizer and of the caller's result handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_FaceFeature.h"
#include "OrviSDK/IOrviCameraModule.h"
#include "OrviSDK/IOrviVideoFrame.h"

struct FR_VideoFrameInfo;
struct FR_Image;
struct FR_DetectResults;
struct FR_DetectExtractRequest;
struct FR_ExtractResults;
struct FR_AdvancedExtractRequest;
struct FR_FaceImages;
struct FR_QualityCheckResults;
struct FR_ExtractRequest;

struct FR_CameraRecognizerConfig {
  uint32_t size;  // at least 104
  uint32_t reserved;
  const char* appBundlePath;
  const char* appDataPath;
  const char* appCachePath;
  int32_t preference;
  int32_t detectionModelSpeedLevel;
  int32_t maxDetectionThreads;
  int32_t extractionModelSpeedLevel;
  int32_t maxExtractionThreads;
  int32_t advancedExtractionModelSpeedLevel;
  int32_t maxAdvancedExtractionThreads;
  int32_t maxAdvancedExtractionInstance;
  int32_t gpuId;
  uint32_t maxFrameWidth;
  uint32_t maxFrameHeight;
  uint32_t minFaceWidth;
  int32_t detectOutputOrder;
  uint32_t maxNumOfCameras;
  uint32_t preferredDetectionBatchSize;
  uint32_t preferredExtractionBatchSize;
  float minFaceWidthRatio;
  uint32_t reserved2;
};

static_assert(sizeof(FR_CameraRecognizerConfig) == 104, "FR_CameraRecognizerConfig is 104 bytes");
static_assert(offsetof(FR_CameraRecognizerConfig, preference) == 32, "camera config layout");
static_assert(offsetof(FR_CameraRecognizerConfig, gpuId) == 64, "camera config layout");
static_assert(offsetof(FR_CameraRecognizerConfig, minFaceWidthRatio) == 96, "camera config layout");

struct FR_CameraEngineInfo {
  uint32_t size;  // at least 48
  int32_t detectionModelSpeedLevel;
  int32_t detectionEngineMode;
  int32_t extractionModelSpeedLevel;
  int32_t extractionEngineMode;
  int32_t advancedExtractionModelSpeedLevel;
  int32_t advancedExtractionEngineMode;
  uint32_t frameWidth;
  uint32_t frameHeight;
  uint32_t detectionBatchSize;
  uint32_t extractionBatchSize;
  float minFaceWidthRatio;
};

static_assert(sizeof(FR_CameraEngineInfo) == 48, "FR_CameraEngineInfo is 48 bytes");
static_assert(offsetof(FR_CameraEngineInfo, minFaceWidthRatio) == 44, "engine info layout");

// Results arrive on recognizer-owned threads, possibly several at once. The handler is not
// reference counted: it must outlive Finalize. From inside a call it may use CompareFaceFeature,
// GetFeatureScheme, GetProperty and SetProperty of the recognizer, also while another thread
// finalizes it. The Create operations work from it too, but answer -8 while another thread
// finalizes the recognizer, which waits for the handler (or when another call keeps them waiting
// for more than a second); Initialize and Finalize, which would wait for the handler itself,
// answer -6 from it and do nothing.
class IOrviCameraRecognizerHandler {
 public:
  virtual ~IOrviCameraRecognizerHandler() = default;
  virtual void OnFaceDetected(uint64_t cameraId, const FR_VideoFrameInfo* frameInfo,
                              const FR_DetectResults* results,
                              FR_DetectExtractRequest* request) = 0;
  virtual void OnDetectionError(int32_t code) = 0;
  virtual void OnFaceExtracted(uint64_t cameraId, const FR_VideoFrameInfo* frameInfo,
                               const FR_ExtractResults* results,
                               FR_AdvancedExtractRequest* request) = 0;
  virtual void OnExtractionError(int32_t code) = 0;
  virtual void OnFaceImagesExtracted(uint64_t cameraId, const FR_VideoFrameInfo* frameInfo,
                                     const FR_FaceImages* images) = 0;
  virtual void OnFaceImagesExtractionError(uint64_t cameraId, const FR_VideoFrameInfo* frameInfo,
                                           int32_t code) = 0;
  virtual void OnImageExtracted(uint64_t cameraId, const FR_VideoFrameInfo* frameInfo,
                                const FR_Image* image) = 0;
  virtual void OnImageExtractionError(uint64_t cameraId, const FR_VideoFrameInfo* frameInfo,
                                      int32_t code) = 0;
  virtual void OnFaceQualityChecked(uint64_t cameraId, const FR_VideoFrameInfo* frameInfo,
                                    const FR_QualityCheckResults* results,
                                    FR_ExtractRequest* request) = 0;
  virtual void OnFaceQualityCheckError(uint64_t cameraId, const FR_VideoFrameInfo* frameInfo,
                                       int32_t code) = 0;
};

class IOrviCameraRecognizer : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_CameraRecognizerConfig* config, int32_t reserved,
                             IOrviCameraRecognizerHandler* handler) = 0;
  virtual int32_t Finalize() = 0;
  // which: 0 the feature model, 1 the advanced feature model.
  virtual int32_t GetFeatureScheme(int32_t which, FR_FaceFeatureScheme* scheme) = 0;
  virtual int32_t CreateCameraCapturer(int32_t cameraIndex, const FR_CameraCapturerConfig* config,
                                       IOrviCameraCapturer** capturer, uint64_t* cameraId) = 0;
  virtual int32_t CreateCameraCapturer(const char* cameraName,
                                       const FR_CameraCapturerConfig* config,
                                       IOrviCameraCapturer** capturer, uint64_t* cameraId) = 0;
  virtual int32_t CreateCameraEnumerator(const FR_CameraEnumeratorConfig* config,
                                         IOrviCameraEnumerator** enumerator) = 0;
  virtual int32_t CreateVideoFrameRenderer(IOrviVideoFrameRenderer** renderer) = 0;
  virtual int32_t SetProperty(const char* key, void* value, void* value2) = 0;
  virtual int32_t GetProperty(const char* key, void* value, void* value2) = 0;
  virtual int32_t CompareFaceFeature(const FR_FaceFeature* a, const FR_FaceFeature* b,
                                     float* confidence) = 0;
};
