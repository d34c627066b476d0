// Event dispatch of the person recognizer for images.
#pragma once

#include "DetectionEventDispatcher.h"
#include "PersonRecognizerEventTasks.h"

class PersonRecognizerEventDispatcher
    : public DetectionEventDispatcher<PersonRecognizerEventThreadContext,
                                      PersonRecognizerEventHandler, PersonRecognizerDetectTask,
                                      PersonRecognizerDetectionFinishEventTask,
                                      PersonRecognizerDetectionErrorEventTask> {
 public:
  PersonRecognizerEventDispatcher(uint32_t workers, PersonRecognizerEventHandler* handler,
                                  int32_t* code = nullptr)
      : DetectionEventDispatcher("CameraRecognizerEventDispatcher", workers, handler, code) {}
};
