/*
 * Each dispatch call wraps an engine event in a task object and pushes it on one shared queue,
 * from which the pool's workers hand it to the recognizer's event handler. Start builds the queue
 * and one context per worker; Dispatch is the single path by which the generated methods reach the
 * queue. The queue pointer is the only state these methods share, and dispatching is refused while
 * it is null.
 */
#include "RecognizerEventDispatcher.h"

#include <utility>
#include <vector>

// A constructor has no return value, so the outcome of Start, 0 or -1, leaves through result.
RecognizerEventDispatcher::RecognizerEventDispatcher(uint32_t workerCount,
                                                     RecognizerEventHandler* handler,
                                                     int32_t* result) {
  const int32_t started = Start(workerCount, handler);
  if (result != nullptr) *result = started;
}

RecognizerEventDispatcher::~RecognizerEventDispatcher() {
  // Running events end on their own; queued ones are dropped with the task records they hold.
  stop();
  // Cleared only after stop(), so the pointer is not taken away while an event is still running.
  m_queue.reset();
}

int32_t RecognizerEventDispatcher::Start(uint32_t workerCount, RecognizerEventHandler* handler) {
  // Building the queue, the contexts or the pool may throw; every exception becomes -1, so none
  // escapes the constructor.
  try {
    auto queue = std::make_shared<TaskQueue>();
    std::vector<std::shared_ptr<RecognizerEventThreadContext>> contexts;
    // Indexes run from 0, so three workers get 0, 1 and 2.
    for (uint32_t i = 0; i < workerCount; ++i) {
      contexts.push_back(
          std::make_shared<RecognizerEventThreadContext>("RecognizerEventDispatcher", i, handler));
    }
    // Set before create(), so an event handled early can already dispatch another one. Member and
    // pool share the same queue.
    m_queue = queue;
    return create(std::move(contexts), queue) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

// True means the event was queued, not that it was handled. Running out of memory gives false;
// other exceptions reach the caller.
template <class Task, class... Args>
bool RecognizerEventDispatcher::Dispatch(Args&&... args) {
  if (!m_queue) return false;
  try {
    m_queue->push(std::make_shared<Task>(std::forward<Args>(args)...));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The extraction operations all take the same record type, so pairing one with another's Task
// would still compile; check both names when adding a line.
#define RECOGNIZER_DISPATCH_RECORD(Operation, Task, Record)                        \
  bool RecognizerEventDispatcher::Operation(const std::shared_ptr<Record>& task) { \
    return Dispatch<Task>(task);                                                   \
  }
#define RECOGNIZER_DISPATCH_ERROR(Operation, Task) \
  bool RecognizerEventDispatcher::Operation(int32_t code) { return Dispatch<Task>(code); }

RECOGNIZER_DISPATCH_RECORD(DispatchEventDetectionFinish, RecognizerDetectionFinishEventTask,
                           RecognizerDetectTask)
RECOGNIZER_DISPATCH_ERROR(DispatchEventDetectionError, RecognizerDetectionErrorEventTask)
RECOGNIZER_DISPATCH_RECORD(DispatchEventExtractionFinish, RecognizerExtractionFinishEventTask,
                           RecognizerExtractTask)
RECOGNIZER_DISPATCH_ERROR(DispatchEventExtractionError, RecognizerExtractionErrorEventTask)
RECOGNIZER_DISPATCH_ERROR(DispatchEventTrackError, RecognizerTrackErrorEventTask)
RECOGNIZER_DISPATCH_RECORD(DispatchEventIdExtractionFinish, RecognizerIdExtractionFinishEventTask,
                           RecognizerExtractTask)
RECOGNIZER_DISPATCH_ERROR(DispatchEventIdExtractionError, RecognizerIdExtractionErrorEventTask)
RECOGNIZER_DISPATCH_RECORD(DispatchEventPoseExtractionFinish,
                           RecognizerPoseExtractionFinishEventTask, RecognizerExtractTask)
RECOGNIZER_DISPATCH_ERROR(DispatchEventPoseExtractionError, RecognizerPoseExtractionErrorEventTask)
RECOGNIZER_DISPATCH_RECORD(DispatchEventAttrExtractionFinish,
                           RecognizerAttrExtractionFinishEventTask, RecognizerExtractTask)
RECOGNIZER_DISPATCH_ERROR(DispatchEventAttrExtractionError, RecognizerAttrExtractionErrorEventTask)
RECOGNIZER_DISPATCH_RECORD(DispatchEventMaskIdExtractionFinish,
                           RecognizerMaskIdExtractionFinishEventTask, RecognizerExtractTask)
RECOGNIZER_DISPATCH_ERROR(DispatchEventMaskIdExtractionError,
                          RecognizerMaskIdExtractionErrorEventTask)
RECOGNIZER_DISPATCH_RECORD(DispatchEventMaskPoseExtractionFinish,
                           RecognizerMaskPoseExtractionFinishEventTask, RecognizerExtractTask)
RECOGNIZER_DISPATCH_ERROR(DispatchEventMaskPoseExtractionError,
                          RecognizerMaskPoseExtractionErrorEventTask)
RECOGNIZER_DISPATCH_RECORD(DispatchEventMaskAttrExtractionFinish,
                           RecognizerMaskAttrExtractionFinishEventTask, RecognizerExtractTask)
RECOGNIZER_DISPATCH_ERROR(DispatchEventMaskAttrExtractionError,
                          RecognizerMaskAttrExtractionErrorEventTask)
#undef RECOGNIZER_DISPATCH_RECORD
#undef RECOGNIZER_DISPATCH_ERROR

bool RecognizerEventDispatcher::DispatchEventTrackFinish(
    const std::shared_ptr<RecognizerDetectTask>& detectTask,
    const std::shared_ptr<RecognizerExtractTask>& extractTask) {
  // Written out by hand because it passes two records, while the macros take one argument.
  return Dispatch<RecognizerTrackFinishEventTask>(detectTask, extractTask);
}
