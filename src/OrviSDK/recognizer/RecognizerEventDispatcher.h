// Queues the image recognizer's engine events and hands them, on a pool of worker threads, to
// the recognizer's event handler. Dispatching never waits for the handler; destruction waits
// for the events being handled and drops those still queued.
#pragma once

#include <cstdint>

#include "EventDispatcher.h"
#include "RecognizerEventTasks.h"

class RecognizerEventDispatcher : public FaceEventDispatcher<RecognizerEventThreadContext> {
 public:
  // `handler` is not owned; `result` (may be null) receives Start's result.
  RecognizerEventDispatcher(uint32_t workerCount, RecognizerEventHandler* handler, int32_t* result)
      : FaceEventDispatcher("RecognizerEventDispatcher", workerCount, handler, result) {}
};
