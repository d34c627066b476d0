// Worker context of the person camera recognizer's event dispatcher: forwards every event, with the
// worker's index, to the handler.
#pragma once

#include "AsyncPersonCameraRecognizerEventHandler.h"
#include "EventThreadContext.h"

class AsyncPersonCameraRecognizerEventThreadContext
    : public EventThreadContext<AsyncPersonCameraRecognizerEventHandler> {
 public:
  using EventThreadContext::EventThreadContext;

  void OnEventDetectionFinish(uint64_t ctx_id,
                              const std::shared_ptr<OrviPersonDetectTask>& task) override;
  void OnEventDetectionError(uint64_t ctx_id, int32_t code) override;
};
