// Event dispatch of the person camera recognizer.
#pragma once

#include "AsyncPersonCameraRecognizerEventTasks.h"
#include "DetectionEventDispatcher.h"

class AsyncPersonCameraRecognizerEventDispatcher
    : public DetectionEventDispatcher<AsyncPersonCameraRecognizerEventThreadContext,
                                      AsyncPersonCameraRecognizerEventHandler, OrviPersonDetectTask,
                                      AsyncPersonDetectionFinishEventTask,
                                      AsyncPersonDetectionErrorEventTask> {
 public:
  AsyncPersonCameraRecognizerEventDispatcher(uint32_t workers,
                                             AsyncPersonCameraRecognizerEventHandler* handler,
                                             int32_t* code = nullptr)
      : DetectionEventDispatcher("PersonCameraRecognizerEventDispatcher", workers, handler, code) {}
};
