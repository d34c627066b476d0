/*
 * Turns each camera recognizer event into a call of Post, with the event's task class as the
 * template argument and the event's data as the arguments. Finish events carry the shared record
 * of the work done, error events just a code. The bool from Post goes back to the caller
 * unchanged, so a caller that must know whether the event was taken has to check it. The task
 * class alone decides which handler method an event is meant for.
 */
#include "AsyncCameraRecognizerEventDispatcher.h"

bool AsyncCameraRecognizerEventDispatcher::DispatchEventDetectionFinish(
    const std::shared_ptr<OrviDetectTask>& task) {
  return Post<AsyncDetectionFinishEventTask>(task);
}

bool AsyncCameraRecognizerEventDispatcher::DispatchEventDetectionError(int32_t code) {
  return Post<AsyncDetectionErrorEventTask>(code);
}

bool AsyncCameraRecognizerEventDispatcher::DispatchEventExtractionFinish(
    const std::shared_ptr<OrviExtractTask>& task) {
  return Post<AsyncExtractionFinishEventTask>(task);
}

bool AsyncCameraRecognizerEventDispatcher::DispatchEventExtractionError(int32_t code) {
  return Post<AsyncExtractionErrorEventTask>(code);
}

// A track result has two records, and their order here must match the detect, extract order in
// which AsyncTrackFinishEventTask is declared.
bool AsyncCameraRecognizerEventDispatcher::DispatchEventTrackFinish(
    const std::shared_ptr<OrviDetectTask>& detect,
    const std::shared_ptr<OrviExtractTask>& extract) {
  return Post<AsyncTrackFinishEventTask>(detect, extract);
}

bool AsyncCameraRecognizerEventDispatcher::DispatchEventTrackError(int32_t code) {
  return Post<AsyncTrackErrorEventTask>(code);
}

// The id, pose and attribute events, with or without mask, all pass an OrviExtractTask. The record
// type therefore cannot reveal a mix-up, and the task class named in Post has to be checked by
// eye.
bool AsyncCameraRecognizerEventDispatcher::DispatchEventIdExtractionFinish(
    const std::shared_ptr<OrviExtractTask>& task) {
  return Post<AsyncIdExtractionFinishEventTask>(task);
}

bool AsyncCameraRecognizerEventDispatcher::DispatchEventIdExtractionError(int32_t code) {
  return Post<AsyncIdExtractionErrorEventTask>(code);
}

bool AsyncCameraRecognizerEventDispatcher::DispatchEventPoseExtractionFinish(
    const std::shared_ptr<OrviExtractTask>& task) {
  return Post<AsyncPoseExtractionFinishEventTask>(task);
}

bool AsyncCameraRecognizerEventDispatcher::DispatchEventPoseExtractionError(int32_t code) {
  return Post<AsyncPoseExtractionErrorEventTask>(code);
}

bool AsyncCameraRecognizerEventDispatcher::DispatchEventAttrExtractionFinish(
    const std::shared_ptr<OrviExtractTask>& task) {
  return Post<AsyncAttrExtractionFinishEventTask>(task);
}

bool AsyncCameraRecognizerEventDispatcher::DispatchEventAttrExtractionError(int32_t code) {
  return Post<AsyncAttrExtractionErrorEventTask>(code);
}

bool AsyncCameraRecognizerEventDispatcher::DispatchEventMaskIdExtractionFinish(
    const std::shared_ptr<OrviExtractTask>& task) {
  return Post<AsyncMaskIdExtractionFinishEventTask>(task);
}

bool AsyncCameraRecognizerEventDispatcher::DispatchEventMaskIdExtractionError(int32_t code) {
  return Post<AsyncMaskIdExtractionErrorEventTask>(code);
}

bool AsyncCameraRecognizerEventDispatcher::DispatchEventMaskPoseExtractionFinish(
    const std::shared_ptr<OrviExtractTask>& task) {
  return Post<AsyncMaskPoseExtractionFinishEventTask>(task);
}

bool AsyncCameraRecognizerEventDispatcher::DispatchEventMaskPoseExtractionError(int32_t code) {
  return Post<AsyncMaskPoseExtractionErrorEventTask>(code);
}

bool AsyncCameraRecognizerEventDispatcher::DispatchEventMaskAttrExtractionFinish(
    const std::shared_ptr<OrviExtractTask>& task) {
  return Post<AsyncMaskAttrExtractionFinishEventTask>(task);
}

bool AsyncCameraRecognizerEventDispatcher::DispatchEventMaskAttrExtractionError(int32_t code) {
  return Post<AsyncMaskAttrExtractionErrorEventTask>(code);
}

// Unlike the verification below, the check has no error event in this class, so its record is the
// only thing a listener receives.
bool AsyncCameraRecognizerEventDispatcher::DispatchEventFaceQualityCheck(
    const std::shared_ptr<OrviQualityCheckTask>& task) {
  return Post<AsyncFaceQualityCheckEventTask>(task);
}

bool AsyncCameraRecognizerEventDispatcher::DispatchEventFaceQualityVerifyFinish(
    const std::shared_ptr<OrviQualityCheckTask>& task) {
  return Post<AsyncFaceQualityVerifyFinishEventTask>(task);
}

bool AsyncCameraRecognizerEventDispatcher::DispatchEventFaceQualityVerifyError(int32_t code) {
  return Post<AsyncFaceQualityVerifyErrorEventTask>(code);
}

bool AsyncCameraRecognizerEventDispatcher::DispatchEventImageExtraction(
    const std::shared_ptr<OrviImageExtractTask>& task) {
  return Post<AsyncImageExtractionEventTask>(task);
}

// The method says FaceImages while its task class and handler method say FaceImage; a search for
// one spelling misses the other.
bool AsyncCameraRecognizerEventDispatcher::DispatchEventFaceImagesExtraction(
    const std::shared_ptr<OrviFaceImageExtractTask>& task) {
  return Post<AsyncFaceImageExtractionEventTask>(task);
}
