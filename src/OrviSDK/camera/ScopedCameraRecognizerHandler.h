// The client's result handler as the camera recognizer calls it: every call runs in a handler
// scope of the recognizer's HandlerCalls, so that what the handler calls back into the recognizer
// knows it comes from a handler.
#pragma once

#include "HandlerCalls.h"
#include "OrviSDK/IOrviCameraRecognizer.h"

class ScopedCameraRecognizerHandler : public IOrviCameraRecognizerHandler {
 public:
  explicit ScopedCameraRecognizerHandler(const HandlerCalls& calls) : calls_(calls) {}

  // Set while no thread calls the handler (Initialize, before the threads start).
  void SetTarget(IOrviCameraRecognizerHandler* target) { target_ = target; }

  void OnFaceDetected(uint64_t cameraId, const FR_VideoFrameInfo* frameInfo,
                      const FR_DetectResults* results, FR_DetectExtractRequest* request) override;
  void OnDetectionError(int32_t code) override;
  void OnFaceExtracted(uint64_t cameraId, const FR_VideoFrameInfo* frameInfo,
                       const FR_ExtractResults* results,
                       FR_AdvancedExtractRequest* request) override;
  void OnExtractionError(int32_t code) override;
  void OnFaceImagesExtracted(uint64_t cameraId, const FR_VideoFrameInfo* frameInfo,
                             const FR_FaceImages* images) override;
  void OnFaceImagesExtractionError(uint64_t cameraId, const FR_VideoFrameInfo* frameInfo,
                                   int32_t code) override;
  void OnImageExtracted(uint64_t cameraId, const FR_VideoFrameInfo* frameInfo,
                        const FR_Image* image) override;
  void OnImageExtractionError(uint64_t cameraId, const FR_VideoFrameInfo* frameInfo,
                              int32_t code) override;
  void OnFaceQualityChecked(uint64_t cameraId, const FR_VideoFrameInfo* frameInfo,
                            const FR_QualityCheckResults* results,
                            FR_ExtractRequest* request) override;
  void OnFaceQualityCheckError(uint64_t cameraId, const FR_VideoFrameInfo* frameInfo,
                               int32_t code) override;

 private:
  // Calls the target's `method` within a handler scope.
  template <typename Method, typename... Args>
  void Forward(Method method, Args... args) {
    const HandlerCalls::Scope scope(calls_);
    (target_->*method)(args...);
  }

  const HandlerCalls& calls_;
  IOrviCameraRecognizerHandler* target_ = nullptr;
};
