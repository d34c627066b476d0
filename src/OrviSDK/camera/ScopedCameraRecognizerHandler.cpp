#include "ScopedCameraRecognizerHandler.h"

void ScopedCameraRecognizerHandler::OnFaceDetected(uint64_t cameraId,
                                                   const FR_VideoFrameInfo* frameInfo,
                                                   const FR_DetectResults* results,
                                                   FR_DetectExtractRequest* request) {
  const HandlerCalls::Scope scope(calls_);
  target_->OnFaceDetected(cameraId, frameInfo, results, request);
}

void ScopedCameraRecognizerHandler::OnDetectionError(int32_t code) {
  const HandlerCalls::Scope scope(calls_);
  target_->OnDetectionError(code);
}

void ScopedCameraRecognizerHandler::OnFaceExtracted(uint64_t cameraId,
                                                    const FR_VideoFrameInfo* frameInfo,
                                                    const FR_ExtractResults* results,
                                                    FR_AdvancedExtractRequest* request) {
  const HandlerCalls::Scope scope(calls_);
  target_->OnFaceExtracted(cameraId, frameInfo, results, request);
}

void ScopedCameraRecognizerHandler::OnExtractionError(int32_t code) {
  const HandlerCalls::Scope scope(calls_);
  target_->OnExtractionError(code);
}

void ScopedCameraRecognizerHandler::OnFaceImagesExtracted(uint64_t cameraId,
                                                          const FR_VideoFrameInfo* frameInfo,
                                                          const FR_FaceImages* images) {
  const HandlerCalls::Scope scope(calls_);
  target_->OnFaceImagesExtracted(cameraId, frameInfo, images);
}

void ScopedCameraRecognizerHandler::OnFaceImagesExtractionError(uint64_t cameraId,
                                                                const FR_VideoFrameInfo* frameInfo,
                                                                int32_t code) {
  const HandlerCalls::Scope scope(calls_);
  target_->OnFaceImagesExtractionError(cameraId, frameInfo, code);
}

void ScopedCameraRecognizerHandler::OnImageExtracted(uint64_t cameraId,
                                                     const FR_VideoFrameInfo* frameInfo,
                                                     const FR_Image* image) {
  const HandlerCalls::Scope scope(calls_);
  target_->OnImageExtracted(cameraId, frameInfo, image);
}

void ScopedCameraRecognizerHandler::OnImageExtractionError(uint64_t cameraId,
                                                           const FR_VideoFrameInfo* frameInfo,
                                                           int32_t code) {
  const HandlerCalls::Scope scope(calls_);
  target_->OnImageExtractionError(cameraId, frameInfo, code);
}

void ScopedCameraRecognizerHandler::OnFaceQualityChecked(uint64_t cameraId,
                                                         const FR_VideoFrameInfo* frameInfo,
                                                         const FR_QualityCheckResults* results,
                                                         FR_ExtractRequest* request) {
  const HandlerCalls::Scope scope(calls_);
  target_->OnFaceQualityChecked(cameraId, frameInfo, results, request);
}

void ScopedCameraRecognizerHandler::OnFaceQualityCheckError(uint64_t cameraId,
                                                            const FR_VideoFrameInfo* frameInfo,
                                                            int32_t code) {
  const HandlerCalls::Scope scope(calls_);
  target_->OnFaceQualityCheckError(cameraId, frameInfo, code);
}
