/*
 * Passes each recognizer callback on to the client's handler through the Forward template. Forward
 * opens a HandlerCalls scope, calls the target and closes the scope on return, even when the
 * target throws. The overrides add no logic of their own: each names the interface method and
 * hands its arguments over in order. The target is not tested for null, so SetTarget must come
 * before the first callback.
 */
#include "ScopedCameraRecognizerHandler.h"

// The member pointer names the interface, but calling through it is still virtual and lands in the
// target's override. The request pointer goes through as it is, so what the target writes there is
// visible to the recognizer after the return.
void ScopedCameraRecognizerHandler::OnFaceDetected(uint64_t cameraId,
                                                   const FR_VideoFrameInfo* frameInfo,
                                                   const FR_DetectResults* results,
                                                   FR_DetectExtractRequest* request) {
  Forward(&IOrviCameraRecognizerHandler::OnFaceDetected, cameraId, frameInfo, results, request);
}

// Carries only a code, so the client cannot tell from it which camera or frame was concerned.
void ScopedCameraRecognizerHandler::OnDetectionError(int32_t code) {
  Forward(&IOrviCameraRecognizerHandler::OnDetectionError, code);
}

// As with detection, the target can fill in the request before it returns.
void ScopedCameraRecognizerHandler::OnFaceExtracted(uint64_t cameraId,
                                                    const FR_VideoFrameInfo* frameInfo,
                                                    const FR_ExtractResults* results,
                                                    FR_AdvancedExtractRequest* request) {
  Forward(&IOrviCameraRecognizerHandler::OnFaceExtracted, cameraId, frameInfo, results, request);
}

void ScopedCameraRecognizerHandler::OnExtractionError(int32_t code) {
  Forward(&IOrviCameraRecognizerHandler::OnExtractionError, code);
}

void ScopedCameraRecognizerHandler::OnFaceImagesExtracted(uint64_t cameraId,
                                                          const FR_VideoFrameInfo* frameInfo,
                                                          const FR_FaceImages* images) {
  Forward(&IOrviCameraRecognizerHandler::OnFaceImagesExtracted, cameraId, frameInfo, images);
}

// Unlike the detection and extraction errors, this one names the camera and frame, so the client
// can match it to its request.
void ScopedCameraRecognizerHandler::OnFaceImagesExtractionError(uint64_t cameraId,
                                                                const FR_VideoFrameInfo* frameInfo,
                                                                int32_t code) {
  Forward(&IOrviCameraRecognizerHandler::OnFaceImagesExtractionError, cameraId, frameInfo, code);
}

void ScopedCameraRecognizerHandler::OnImageExtracted(uint64_t cameraId,
                                                     const FR_VideoFrameInfo* frameInfo,
                                                     const FR_Image* image) {
  Forward(&IOrviCameraRecognizerHandler::OnImageExtracted, cameraId, frameInfo, image);
}

void ScopedCameraRecognizerHandler::OnImageExtractionError(uint64_t cameraId,
                                                           const FR_VideoFrameInfo* frameInfo,
                                                           int32_t code) {
  Forward(&IOrviCameraRecognizerHandler::OnImageExtractionError, cameraId, frameInfo, code);
}

// The scope stays open until the target has returned, so it also covers calls the target makes
// back into the recognizer on this thread.
void ScopedCameraRecognizerHandler::OnFaceQualityChecked(uint64_t cameraId,
                                                         const FR_VideoFrameInfo* frameInfo,
                                                         const FR_QualityCheckResults* results,
                                                         FR_ExtractRequest* request) {
  Forward(&IOrviCameraRecognizerHandler::OnFaceQualityChecked, cameraId, frameInfo, results,
          request);
}

void ScopedCameraRecognizerHandler::OnFaceQualityCheckError(uint64_t cameraId,
                                                            const FR_VideoFrameInfo* frameInfo,
                                                            int32_t code) {
  Forward(&IOrviCameraRecognizerHandler::OnFaceQualityCheckError, cameraId, frameInfo, code);
}
