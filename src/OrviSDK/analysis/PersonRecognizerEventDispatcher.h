// Event dispatch of the person recognizer for images.
#pragma once

#include <cstdint>

#include "EventDispatcher.h"
#include "PersonRecognizerEventTasks.h"

// Binds the image recognizer's thread context to the shared DetectionEventDispatcher, which does
// the work; worker count, handler and the optional `code` are passed through unchanged.
class PersonRecognizerEventDispatcher
    : public DetectionEventDispatcher<PersonRecognizerEventThreadContext> {
 public:
  PersonRecognizerEventDispatcher(uint32_t workers, PersonRecognizerEventHandler* handler,
                                  int32_t* code = nullptr)
      : DetectionEventDispatcher("CameraRecognizerEventDispatcher", workers, handler, code) {}
};
