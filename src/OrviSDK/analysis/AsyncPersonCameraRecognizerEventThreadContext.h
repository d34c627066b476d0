// Worker context of the person camera recognizer's event dispatcher: forwards every event, with the
// worker's index, to the handler.
#pragma once

#include "AsyncPersonCameraRecognizerEventHandler.h"
#include "EventThreadContext.h"

class AsyncPersonCameraRecognizerEventThreadContext
    : public DetectionEventThreadContext<AsyncPersonCameraRecognizerEventHandler,
                                         OrviPersonDetectTask> {
 public:
  using DetectionEventThreadContext::DetectionEventThreadContext;
};
