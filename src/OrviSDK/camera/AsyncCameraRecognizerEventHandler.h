// The event handler of the multi-camera recognizer, as far as its event dispatch calls it; the
// recognizer completes it. Besides the face events it has those of the quality check and the
// image extraction.
#pragma once

#include <cstdint>
#include <memory>

#include "EventHandler.h"

class OrviDetectTask;
class OrviExtractTask;
class OrviFaceImageExtractTask;
class OrviImageExtractTask;
class OrviQualityCheckTask;

class AsyncCameraRecognizerEventHandler : public FaceEventHandler<OrviDetectTask, OrviExtractTask> {
 public:
  virtual void OnEventFaceImageExtraction(
      uint64_t ctx_id, const std::shared_ptr<OrviFaceImageExtractTask>& task) = 0;
  virtual void OnEventImageExtraction(uint64_t ctx_id,
                                      const std::shared_ptr<OrviImageExtractTask>& task) = 0;
  virtual void OnEventFaceQualityCheck(uint64_t ctx_id,
                                       const std::shared_ptr<OrviQualityCheckTask>& task) = 0;
  virtual void OnEventFaceQualityVerifyFinish(
      uint64_t ctx_id, const std::shared_ptr<OrviQualityCheckTask>& task) = 0;
  virtual void OnEventFaceQualityVerifyError(uint64_t ctx_id, int32_t code) = 0;
};
