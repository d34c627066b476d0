/*
 * Passes each recognizer event on to the handler method of the same name through the base class's
 * Forward, which receives a member pointer, the context id and the event's payload. The payload is
 * one task, two tasks for a finished track, or an integer code for an error. The methods touch no
 * state of their own and branch on nothing, so what an event means to the handler rests on which
 * member pointer is named. A new event needs its own override with a matching pointer, since there
 * is no default route here.
 */
#include "AsyncCameraRecognizerEventThreadContext.h"

void AsyncCameraRecognizerEventThreadContext::OnEventDetectionFinish(
    uint64_t ctx_id, const std::shared_ptr<OrviDetectTask>& task) {
  // The class name in the member pointer is needed: it selects the handler's method rather than
  // this override of the same name, and C++ forms a pointer to member only from a qualified name.
  // The task is handed over as the same const shared_ptr reference, so this step itself takes no
  // extra ownership, and a null task reaches Forward as it came.
  Forward(&AsyncCameraRecognizerEventHandler::OnEventDetectionFinish, ctx_id, task);
}

void AsyncCameraRecognizerEventThreadContext::OnEventDetectionError(uint64_t ctx_id, int32_t code) {
  // The code is neither interpreted nor mapped: an event with ctx_id 7 and code -4 reaches Forward
  // as 7 and -4.
  Forward(&AsyncCameraRecognizerEventHandler::OnEventDetectionError, ctx_id, code);
}

void AsyncCameraRecognizerEventThreadContext::OnEventExtractionFinish(
    uint64_t ctx_id, const std::shared_ptr<OrviExtractTask>& task) {
  // Seven finish events carry an OrviExtractTask, so the argument types cannot tell them apart.
  // The pointer must name the same event as the override, or the handler would take the result for
  // another kind of extraction.
  Forward(&AsyncCameraRecognizerEventHandler::OnEventExtractionFinish, ctx_id, task);
}

void AsyncCameraRecognizerEventThreadContext::OnEventExtractionError(uint64_t ctx_id,
                                                                     int32_t code) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventExtractionError, ctx_id, code);
}

void AsyncCameraRecognizerEventThreadContext::OnEventIdExtractionFinish(
    uint64_t ctx_id, const std::shared_ptr<OrviExtractTask>& task) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventIdExtractionFinish, ctx_id, task);
}

void AsyncCameraRecognizerEventThreadContext::OnEventIdExtractionError(uint64_t ctx_id,
                                                                       int32_t code) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventIdExtractionError, ctx_id, code);
}

void AsyncCameraRecognizerEventThreadContext::OnEventPoseExtractionFinish(
    uint64_t ctx_id, const std::shared_ptr<OrviExtractTask>& task) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventPoseExtractionFinish, ctx_id, task);
}

void AsyncCameraRecognizerEventThreadContext::OnEventPoseExtractionError(uint64_t ctx_id,
                                                                         int32_t code) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventPoseExtractionError, ctx_id, code);
}

void AsyncCameraRecognizerEventThreadContext::OnEventAttrExtractionFinish(
    uint64_t ctx_id, const std::shared_ptr<OrviExtractTask>& task) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventAttrExtractionFinish, ctx_id, task);
}

void AsyncCameraRecognizerEventThreadContext::OnEventAttrExtractionError(uint64_t ctx_id,
                                                                         int32_t code) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventAttrExtractionError, ctx_id, code);
}

void AsyncCameraRecognizerEventThreadContext::OnEventMaskIdExtractionFinish(
    uint64_t ctx_id, const std::shared_ptr<OrviExtractTask>& task) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventMaskIdExtractionFinish, ctx_id, task);
}

void AsyncCameraRecognizerEventThreadContext::OnEventMaskIdExtractionError(uint64_t ctx_id,
                                                                           int32_t code) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventMaskIdExtractionError, ctx_id, code);
}

void AsyncCameraRecognizerEventThreadContext::OnEventTrackFinish(
    uint64_t ctx_id, const std::shared_ptr<OrviDetectTask>& detect_task,
    const std::shared_ptr<OrviExtractTask>& extract_task) {
  // Both tasks travel in one call, so the handler gets them together under one ctx_id and need not
  // pair two events. The order is detect_task, then extract_task.
  Forward(&AsyncCameraRecognizerEventHandler::OnEventTrackFinish, ctx_id, detect_task,
          extract_task);
}

void AsyncCameraRecognizerEventThreadContext::OnEventTrackError(uint64_t ctx_id, int32_t code) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventTrackError, ctx_id, code);
}

void AsyncCameraRecognizerEventThreadContext::OnEventFaceImageExtraction(
    uint64_t ctx_id, const std::shared_ptr<OrviFaceImageExtractTask>& task) {
  // A face image event has no error partner in this class, so no failure code for it can pass this
  // way; the same holds for OnEventImageExtraction and OnEventFaceQualityCheck.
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
  // The task type is the same as in OnEventFaceQualityCheck, so only the member pointer separates
  // a verify from a check.
  Forward(&AsyncCameraRecognizerEventHandler::OnEventFaceQualityVerifyFinish, ctx_id, task);
}

void AsyncCameraRecognizerEventThreadContext::OnEventFaceQualityVerifyError(uint64_t ctx_id,
                                                                            int32_t code) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventFaceQualityVerifyError, ctx_id, code);
}

void AsyncCameraRecognizerEventThreadContext::OnEventMaskPoseExtractionFinish(
    uint64_t ctx_id, const std::shared_ptr<OrviExtractTask>& task) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventMaskPoseExtractionFinish, ctx_id, task);
}

void AsyncCameraRecognizerEventThreadContext::OnEventMaskPoseExtractionError(uint64_t ctx_id,
                                                                             int32_t code) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventMaskPoseExtractionError, ctx_id, code);
}

void AsyncCameraRecognizerEventThreadContext::OnEventMaskAttrExtractionFinish(
    uint64_t ctx_id, const std::shared_ptr<OrviExtractTask>& task) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventMaskAttrExtractionFinish, ctx_id, task);
}

void AsyncCameraRecognizerEventThreadContext::OnEventMaskAttrExtractionError(uint64_t ctx_id,
                                                                             int32_t code) {
  Forward(&AsyncCameraRecognizerEventHandler::OnEventMaskAttrExtractionError, ctx_id, code);
}
