// Worker context of the image face recognizer's event dispatcher: forwards every event, with the
// worker's index, to the handler.
#pragma once

#include "EventThreadContext.h"
#include "RecognizerEventHandler.h"

// Adds no state of its own and inherits the base constructors, so a worker is built just as
// EventThreadContext defines. The overrides come in pairs, one for a finished stage and one for
// its error, covering detection, general extraction, tracking, and the separate id, pose and
// attribute stages with their mask variants. A new event needs a virtual method in the base, an
// override here and a matching handler method.
class RecognizerEventThreadContext : public EventThreadContext<RecognizerEventHandler> {
 public:
  using EventThreadContext::EventThreadContext;

  // Because of override, a signature that drifts from the base fails to compile instead of
  // silently hiding the base method.
  void OnEventDetectionFinish(uint64_t ctx_id,
                              const std::shared_ptr<RecognizerDetectTask>& task) override;
  void OnEventDetectionError(uint64_t ctx_id, int32_t code) override;
  void OnEventExtractionFinish(uint64_t ctx_id,
                               const std::shared_ptr<RecognizerExtractTask>& task) override;
  void OnEventExtractionError(uint64_t ctx_id, int32_t code) override;
  // Tracking reports its faces and their extraction together, hence two tasks in one event.
  void OnEventTrackFinish(uint64_t ctx_id, const std::shared_ptr<RecognizerDetectTask>& detect_task,
                          const std::shared_ptr<RecognizerExtractTask>& extract_task) override;
  void OnEventTrackError(uint64_t ctx_id, int32_t code) override;
  void OnEventIdExtractionFinish(uint64_t ctx_id,
                                 const std::shared_ptr<RecognizerExtractTask>& task) override;
  void OnEventIdExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventPoseExtractionFinish(uint64_t ctx_id,
                                   const std::shared_ptr<RecognizerExtractTask>& task) override;
  void OnEventPoseExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventAttrExtractionFinish(uint64_t ctx_id,
                                   const std::shared_ptr<RecognizerExtractTask>& task) override;
  void OnEventAttrExtractionError(uint64_t ctx_id, int32_t code) override;
  // Kept apart from the unmasked id event although the parameters are the same.
  void OnEventMaskIdExtractionFinish(uint64_t ctx_id,
                                     const std::shared_ptr<RecognizerExtractTask>& task) override;
  void OnEventMaskIdExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventMaskPoseExtractionFinish(uint64_t ctx_id,
                                       const std::shared_ptr<RecognizerExtractTask>& task) override;
  void OnEventMaskPoseExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventMaskAttrExtractionFinish(uint64_t ctx_id,
                                       const std::shared_ptr<RecognizerExtractTask>& task) override;
  void OnEventMaskAttrExtractionError(uint64_t ctx_id, int32_t code) override;
};
