// Worker context of the person recognizer's event dispatcher: forwards every event, with the
// worker's index, to the handler.
#pragma once

#include "EventThreadContext.h"
#include "PersonRecognizerEventHandler.h"

class PersonRecognizerEventThreadContext : public EventThreadContext<PersonRecognizerEventHandler> {
 public:
  using EventThreadContext::EventThreadContext;

  void OnEventDetectionFinish(uint64_t ctx_id,
                              const std::shared_ptr<PersonRecognizerDetectTask>& task) override;
  void OnEventDetectionError(uint64_t ctx_id, int32_t code) override;
};
