/*
 * Passes the person detector's finish and error events to the handler by giving the base's Forward
 * the matching handler method, so the null-handler check stays in one place.
 */
#include "AsyncPersonCameraRecognizerEventThreadContext.h"

void AsyncPersonCameraRecognizerEventThreadContext::OnEventDetectionFinish(
    uint64_t ctx_id, const std::shared_ptr<OrviPersonDetectTask>& task) {
  Forward(&AsyncPersonCameraRecognizerEventHandler::OnEventDetectionFinish, ctx_id, task);
}

void AsyncPersonCameraRecognizerEventThreadContext::OnEventDetectionError(uint64_t ctx_id,
                                                                          int32_t code) {
  Forward(&AsyncPersonCameraRecognizerEventHandler::OnEventDetectionError, ctx_id, code);
}
