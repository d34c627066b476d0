// Worker context of the camera recognizer's event dispatchers: forwards every event, with the
// worker's index, to the handler.
#pragma once

#include "AsyncCameraRecognizerEventHandler.h"
#include "EventThreadContext.h"

class AsyncCameraRecognizerEventThreadContext
    : public FaceEventThreadContext<AsyncCameraRecognizerEventHandler, OrviDetectTask,
                                    OrviExtractTask> {
 public:
  using FaceEventThreadContext::FaceEventThreadContext;

  // The events only the camera recognizer has.
  void OnEventFaceImageExtraction(uint64_t ctx_id,
                                  const std::shared_ptr<OrviFaceImageExtractTask>& task) override;
  void OnEventImageExtraction(uint64_t ctx_id,
                              const std::shared_ptr<OrviImageExtractTask>& task) override;
  void OnEventFaceQualityCheck(uint64_t ctx_id,
                               const std::shared_ptr<OrviQualityCheckTask>& task) override;
  void OnEventFaceQualityVerifyFinish(uint64_t ctx_id,
                                      const std::shared_ptr<OrviQualityCheckTask>& task) override;
  void OnEventFaceQualityVerifyError(uint64_t ctx_id, int32_t code) override;
};
