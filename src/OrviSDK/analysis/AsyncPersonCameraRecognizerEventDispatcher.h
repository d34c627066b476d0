// Event dispatch of the person camera recognizer.
#pragma once

#include <cstdint>

#include "AsyncPersonCameraRecognizerEventTasks.h"
#include "EventDispatcher.h"

// Binds the generic detection event dispatcher to the person camera recognizer's worker context
// and gives it a fixed name; worker count, handler and result pointer pass unchanged to the base,
// which does all the dispatching.
class AsyncPersonCameraRecognizerEventDispatcher
    : public DetectionEventDispatcher<AsyncPersonCameraRecognizerEventThreadContext> {
 public:
  AsyncPersonCameraRecognizerEventDispatcher(uint32_t workers,
                                             AsyncPersonCameraRecognizerEventHandler* handler,
                                             int32_t* code = nullptr)
      : DetectionEventDispatcher("PersonCameraRecognizerEventDispatcher", workers, handler, code) {}
};
