// Worker context of the camera recognizer's event dispatchers: forwards every event, with the
// worker's index, to the handler.
#pragma once

#include "AsyncCameraRecognizerEventHandler.h"
#include "EventThreadContext.h"

// Adds no fields to its base, so whatever a worker keeps between events lives there, and the
// inherited constructors mean it is built with the base's own arguments. Every event method is an
// override: if a signature in the base changes, the build stops here instead of leaving a method
// that is no longer called.
class AsyncCameraRecognizerEventThreadContext
    : public EventThreadContext<AsyncCameraRecognizerEventHandler> {
 public:
  using EventThreadContext::EventThreadContext;

  void OnEventDetectionFinish(uint64_t ctx_id,
                              const std::shared_ptr<OrviDetectTask>& task) override;
  // Error events share one shape, the context id and a signed code with no task, so the receiver
  // has only ctx_id to link a failure to its source.
  void OnEventDetectionError(uint64_t ctx_id, int32_t code) override;
  void OnEventExtractionFinish(uint64_t ctx_id,
                               const std::shared_ptr<OrviExtractTask>& task) override;
  void OnEventExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventIdExtractionFinish(uint64_t ctx_id,
                                 const std::shared_ptr<OrviExtractTask>& task) override;
  void OnEventIdExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventPoseExtractionFinish(uint64_t ctx_id,
                                   const std::shared_ptr<OrviExtractTask>& task) override;
  void OnEventPoseExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventAttrExtractionFinish(uint64_t ctx_id,
                                   const std::shared_ptr<OrviExtractTask>& task) override;
  void OnEventAttrExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventMaskIdExtractionFinish(uint64_t ctx_id,
                                     const std::shared_ptr<OrviExtractTask>& task) override;
  void OnEventMaskIdExtractionError(uint64_t ctx_id, int32_t code) override;
  // The one event with two tasks; a change to either type must be made in the base, here and in
  // the handler together.
  void OnEventTrackFinish(uint64_t ctx_id, const std::shared_ptr<OrviDetectTask>& detect_task,
                          const std::shared_ptr<OrviExtractTask>& extract_task) override;
  void OnEventTrackError(uint64_t ctx_id, int32_t code) override;
  void OnEventFaceImageExtraction(uint64_t ctx_id,
                                  const std::shared_ptr<OrviFaceImageExtractTask>& task) override;
  void OnEventImageExtraction(uint64_t ctx_id,
                              const std::shared_ptr<OrviImageExtractTask>& task) override;
  void OnEventFaceQualityCheck(uint64_t ctx_id,
                               const std::shared_ptr<OrviQualityCheckTask>& task) override;
  // Unlike OnEventFaceQualityCheck, this one is paired with an error event, so a verify can end in
  // either of two calls.
  void OnEventFaceQualityVerifyFinish(uint64_t ctx_id,
                                      const std::shared_ptr<OrviQualityCheckTask>& task) override;
  void OnEventFaceQualityVerifyError(uint64_t ctx_id, int32_t code) override;
  void OnEventMaskPoseExtractionFinish(uint64_t ctx_id,
                                       const std::shared_ptr<OrviExtractTask>& task) override;
  void OnEventMaskPoseExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventMaskAttrExtractionFinish(uint64_t ctx_id,
                                       const std::shared_ptr<OrviExtractTask>& task) override;
  // Takes the same arguments as the other error events, so the method called is what tells the
  // handler which step failed.
  void OnEventMaskAttrExtractionError(uint64_t ctx_id, int32_t code) override;
};
