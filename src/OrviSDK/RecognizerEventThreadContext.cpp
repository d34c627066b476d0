/*
 * Turns each recognizer event into a call of the handler method with the same name. Every override
 * passes Forward a member pointer, then the context id, then the payload: a shared task when a
 * stage finishes, or an error code when it fails. Nothing is stored or examined here, so an
 * event's meaning is left entirely to the handler.
 */
#include "RecognizerEventThreadContext.h"

// The detection task is passed on as the shared pointer it came in, without a look at its contents
// or a null check.
void RecognizerEventThreadContext::OnEventDetectionFinish(
    uint64_t ctx_id, const std::shared_ptr<RecognizerDetectTask>& task) {
  Forward(&RecognizerEventHandler::OnEventDetectionFinish, ctx_id, task);
}

// An error event carries no task, so the handler has only the context id and the code to go by.
void RecognizerEventThreadContext::OnEventDetectionError(uint64_t ctx_id, int32_t code) {
  Forward(&RecognizerEventHandler::OnEventDetectionError, ctx_id, code);
}

void RecognizerEventThreadContext::OnEventExtractionFinish(
    uint64_t ctx_id, const std::shared_ptr<RecognizerExtractTask>& task) {
  Forward(&RecognizerEventHandler::OnEventExtractionFinish, ctx_id, task);
}

void RecognizerEventThreadContext::OnEventExtractionError(uint64_t ctx_id, int32_t code) {
  Forward(&RecognizerEventHandler::OnEventExtractionError, ctx_id, code);
}

// The one event with two tasks. Their order, detection before extraction, must match the handler's
// parameters.
void RecognizerEventThreadContext::OnEventTrackFinish(
    uint64_t ctx_id, const std::shared_ptr<RecognizerDetectTask>& detect_task,
    const std::shared_ptr<RecognizerExtractTask>& extract_task) {
  Forward(&RecognizerEventHandler::OnEventTrackFinish, ctx_id, detect_task, extract_task);
}

void RecognizerEventThreadContext::OnEventTrackError(uint64_t ctx_id, int32_t code) {
  Forward(&RecognizerEventHandler::OnEventTrackError, ctx_id, code);
}

// The id, pose and attribute events share one parameter list, so the types do not reveal a mix-up:
// the member pointer named here alone decides which handler method runs.
void RecognizerEventThreadContext::OnEventIdExtractionFinish(
    uint64_t ctx_id, const std::shared_ptr<RecognizerExtractTask>& task) {
  Forward(&RecognizerEventHandler::OnEventIdExtractionFinish, ctx_id, task);
}

void RecognizerEventThreadContext::OnEventIdExtractionError(uint64_t ctx_id, int32_t code) {
  Forward(&RecognizerEventHandler::OnEventIdExtractionError, ctx_id, code);
}

void RecognizerEventThreadContext::OnEventPoseExtractionFinish(
    uint64_t ctx_id, const std::shared_ptr<RecognizerExtractTask>& task) {
  Forward(&RecognizerEventHandler::OnEventPoseExtractionFinish, ctx_id, task);
}

void RecognizerEventThreadContext::OnEventPoseExtractionError(uint64_t ctx_id, int32_t code) {
  Forward(&RecognizerEventHandler::OnEventPoseExtractionError, ctx_id, code);
}

void RecognizerEventThreadContext::OnEventAttrExtractionFinish(
    uint64_t ctx_id, const std::shared_ptr<RecognizerExtractTask>& task) {
  Forward(&RecognizerEventHandler::OnEventAttrExtractionFinish, ctx_id, task);
}

void RecognizerEventThreadContext::OnEventAttrExtractionError(uint64_t ctx_id, int32_t code) {
  Forward(&RecognizerEventHandler::OnEventAttrExtractionError, ctx_id, code);
}

// The mask events carry the same task type as the unmasked ones; the handler tells them apart by
// the method called.
void RecognizerEventThreadContext::OnEventMaskIdExtractionFinish(
    uint64_t ctx_id, const std::shared_ptr<RecognizerExtractTask>& task) {
  Forward(&RecognizerEventHandler::OnEventMaskIdExtractionFinish, ctx_id, task);
}

void RecognizerEventThreadContext::OnEventMaskIdExtractionError(uint64_t ctx_id, int32_t code) {
  Forward(&RecognizerEventHandler::OnEventMaskIdExtractionError, ctx_id, code);
}

void RecognizerEventThreadContext::OnEventMaskPoseExtractionFinish(
    uint64_t ctx_id, const std::shared_ptr<RecognizerExtractTask>& task) {
  Forward(&RecognizerEventHandler::OnEventMaskPoseExtractionFinish, ctx_id, task);
}

void RecognizerEventThreadContext::OnEventMaskPoseExtractionError(uint64_t ctx_id, int32_t code) {
  Forward(&RecognizerEventHandler::OnEventMaskPoseExtractionError, ctx_id, code);
}

void RecognizerEventThreadContext::OnEventMaskAttrExtractionFinish(
    uint64_t ctx_id, const std::shared_ptr<RecognizerExtractTask>& task) {
  Forward(&RecognizerEventHandler::OnEventMaskAttrExtractionFinish, ctx_id, task);
}

// The code is handed on unchanged, as in the other error events.
void RecognizerEventThreadContext::OnEventMaskAttrExtractionError(uint64_t ctx_id, int32_t code) {
  Forward(&RecognizerEventHandler::OnEventMaskAttrExtractionError, ctx_id, code);
}
