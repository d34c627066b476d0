/*
 * Relays the person recognizer's detection events through Forward, which gets the handler method
 * to call, the context id and the payload.
 */
#include "PersonRecognizerEventThreadContext.h"

void PersonRecognizerEventThreadContext::OnEventDetectionFinish(
    uint64_t ctx_id, const std::shared_ptr<PersonRecognizerDetectTask>& task) {
  Forward(&PersonRecognizerEventHandler::OnEventDetectionFinish, ctx_id, task);
}

void PersonRecognizerEventThreadContext::OnEventDetectionError(uint64_t ctx_id, int32_t code) {
  Forward(&PersonRecognizerEventHandler::OnEventDetectionError, ctx_id, code);
}
