// Worker context of the image face recognizer's event dispatcher: forwards every event, with the
// worker's index, to the handler.
#pragma once

#include "EventThreadContext.h"
#include "RecognizerEventHandler.h"

class RecognizerEventThreadContext
    : public FaceEventThreadContext<RecognizerEventHandler, RecognizerDetectTask,
                                    RecognizerExtractTask> {
 public:
  using FaceEventThreadContext::FaceEventThreadContext;
};
