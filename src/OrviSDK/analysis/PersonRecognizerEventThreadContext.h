// Worker context of the person recognizer's event dispatcher: forwards every event, with the
// worker's index, to the handler.
#pragma once

#include "EventThreadContext.h"
#include "PersonRecognizerEventHandler.h"

class PersonRecognizerEventThreadContext
    : public DetectionEventThreadContext<PersonRecognizerEventHandler, PersonRecognizerDetectTask> {
 public:
  using DetectionEventThreadContext::DetectionEventThreadContext;
};
