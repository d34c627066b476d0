// The event handler of the multi-camera recognizer, as far as its event dispatch calls it; the
// recognizer completes it. The first argument of every operation is the worker's index (0 when
// an event is handled inline). The task records belong to the recognizer; dispatch only carries
// shared references to them.
#pragma once

#include <cstdint>
#include <memory>

class OrviDetectTask;
class OrviExtractTask;
class OrviFaceImageExtractTask;
class OrviImageExtractTask;
class OrviQualityCheckTask;

class AsyncCameraRecognizerEventHandler {
 public:
  virtual ~AsyncCameraRecognizerEventHandler() = default;
  virtual void OnEventDetectionFinish(uint64_t ctx_id,
                                      const std::shared_ptr<OrviDetectTask>& task) = 0;
  virtual void OnEventDetectionError(uint64_t ctx_id, int32_t code) = 0;
  virtual void OnEventExtractionFinish(uint64_t ctx_id,
                                       const std::shared_ptr<OrviExtractTask>& task) = 0;
  virtual void OnEventExtractionError(uint64_t ctx_id, int32_t code) = 0;
  virtual void OnEventIdExtractionFinish(uint64_t ctx_id,
                                         const std::shared_ptr<OrviExtractTask>& task) = 0;
  virtual void OnEventIdExtractionError(uint64_t ctx_id, int32_t code) = 0;
  virtual void OnEventPoseExtractionFinish(uint64_t ctx_id,
                                           const std::shared_ptr<OrviExtractTask>& task) = 0;
  virtual void OnEventPoseExtractionError(uint64_t ctx_id, int32_t code) = 0;
  virtual void OnEventAttrExtractionFinish(uint64_t ctx_id,
                                           const std::shared_ptr<OrviExtractTask>& task) = 0;
  virtual void OnEventAttrExtractionError(uint64_t ctx_id, int32_t code) = 0;
  virtual void OnEventMaskIdExtractionFinish(uint64_t ctx_id,
                                             const std::shared_ptr<OrviExtractTask>& task) = 0;
  virtual void OnEventMaskIdExtractionError(uint64_t ctx_id, int32_t code) = 0;
  virtual void OnEventTrackFinish(uint64_t ctx_id,
                                  const std::shared_ptr<OrviDetectTask>& detect_task,
                                  const std::shared_ptr<OrviExtractTask>& extract_task) = 0;
  virtual void OnEventTrackError(uint64_t ctx_id, int32_t code) = 0;
  virtual void OnEventFaceImageExtraction(
      uint64_t ctx_id, const std::shared_ptr<OrviFaceImageExtractTask>& task) = 0;
  virtual void OnEventImageExtraction(uint64_t ctx_id,
                                      const std::shared_ptr<OrviImageExtractTask>& task) = 0;
  virtual void OnEventFaceQualityCheck(uint64_t ctx_id,
                                       const std::shared_ptr<OrviQualityCheckTask>& task) = 0;
  virtual void OnEventFaceQualityVerifyFinish(
      uint64_t ctx_id, const std::shared_ptr<OrviQualityCheckTask>& task) = 0;
  virtual void OnEventFaceQualityVerifyError(uint64_t ctx_id, int32_t code) = 0;
  virtual void OnEventMaskPoseExtractionFinish(uint64_t ctx_id,
                                               const std::shared_ptr<OrviExtractTask>& task) = 0;
  virtual void OnEventMaskPoseExtractionError(uint64_t ctx_id, int32_t code) = 0;
  virtual void OnEventMaskAttrExtractionFinish(uint64_t ctx_id,
                                               const std::shared_ptr<OrviExtractTask>& task) = 0;
  virtual void OnEventMaskAttrExtractionError(uint64_t ctx_id, int32_t code) = 0;
};
