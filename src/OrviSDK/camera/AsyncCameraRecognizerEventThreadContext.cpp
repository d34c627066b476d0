/*
 * Relays the events that the camera recognizer adds to the face events. Each method gives Forward
 * a pointer to the handler method of the same name, with the context id and the data unchanged.
 * Those methods are virtual, so a call through the pointer reaches the recognizer's override.
 */
#include "AsyncCameraRecognizerEventThreadContext.h"

void AsyncCameraRecognizerEventThreadContext::OnEventFaceImageExtraction(
    uint64_t ctx_id, const std::shared_ptr<OrviFaceImageExtractTask>& task) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventFaceImageExtraction, ctx_id, task);
}

void AsyncCameraRecognizerEventThreadContext::OnEventImageExtraction(
    uint64_t ctx_id, const std::shared_ptr<OrviImageExtractTask>& task) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventImageExtraction, ctx_id, task);
}

void AsyncCameraRecognizerEventThreadContext::OnEventFaceQualityCheck(
    uint64_t ctx_id, const std::shared_ptr<OrviQualityCheckTask>& task) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventFaceQualityCheck, ctx_id, task);
}

void AsyncCameraRecognizerEventThreadContext::OnEventFaceQualityVerifyFinish(
    uint64_t ctx_id, const std::shared_ptr<OrviQualityCheckTask>& task) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventFaceQualityVerifyFinish, ctx_id, task);
}

// The one relay here that carries a plain code instead of a shared record.
void AsyncCameraRecognizerEventThreadContext::OnEventFaceQualityVerifyError(uint64_t ctx_id,
                                                                            int32_t code) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventFaceQualityVerifyError, ctx_id, code);
}
