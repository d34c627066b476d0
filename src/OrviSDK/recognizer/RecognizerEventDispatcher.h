// Queues the image recognizer's engine events and hands them, on a pool of worker threads, to
// the recognizer's event handler. Dispatching never waits for the handler; destruction waits
// for the events being handled and drops those still queued.
#pragma once

#include <cstdint>
#include <memory>

#include "RecognizerEventTasks.h"
#include "RecognizerEventThreadContext.h"
#include "hv_utility/thread/base_thread/base_task_queue.h"
#include "hv_utility/thread/base_thread/multi_thread_queue_mgr.h"

class RecognizerEventDispatcher
    : private hv_utility::thread::BaseThread::MultiThreadQueueMgr<RecognizerEventThreadContext,
                                                                  bool, false> {
 public:
  // `handler` is not owned; `result` (may be null) receives Start's result.
  RecognizerEventDispatcher(uint32_t workerCount, RecognizerEventHandler* handler, int32_t* result);
  ~RecognizerEventDispatcher() override;

  bool DispatchEventDetectionFinish(const std::shared_ptr<RecognizerDetectTask>& task);
  bool DispatchEventDetectionError(int32_t code);
  bool DispatchEventExtractionFinish(const std::shared_ptr<RecognizerExtractTask>& task);
  bool DispatchEventExtractionError(int32_t code);
  bool DispatchEventTrackFinish(const std::shared_ptr<RecognizerDetectTask>& detectTask,
                                const std::shared_ptr<RecognizerExtractTask>& extractTask);
  bool DispatchEventTrackError(int32_t code);
  bool DispatchEventIdExtractionFinish(const std::shared_ptr<RecognizerExtractTask>& task);
  bool DispatchEventIdExtractionError(int32_t code);
  bool DispatchEventPoseExtractionFinish(const std::shared_ptr<RecognizerExtractTask>& task);
  bool DispatchEventPoseExtractionError(int32_t code);
  bool DispatchEventAttrExtractionFinish(const std::shared_ptr<RecognizerExtractTask>& task);
  bool DispatchEventAttrExtractionError(int32_t code);
  bool DispatchEventMaskIdExtractionFinish(const std::shared_ptr<RecognizerExtractTask>& task);
  bool DispatchEventMaskIdExtractionError(int32_t code);
  bool DispatchEventMaskPoseExtractionFinish(const std::shared_ptr<RecognizerExtractTask>& task);
  bool DispatchEventMaskPoseExtractionError(int32_t code);
  bool DispatchEventMaskAttrExtractionFinish(const std::shared_ptr<RecognizerExtractTask>& task);
  bool DispatchEventMaskAttrExtractionError(int32_t code);

 private:
  using TaskQueue =
      hv_utility::thread::BaseThread::BaseTaskQueue<RecognizerEventThreadContext, bool, false>;

  // 0, or -1 when a worker could not be made or started.
  int32_t Start(uint32_t workerCount, RecognizerEventHandler* handler);
  template <class Task, class... Args>
  bool Dispatch(Args&&... args);

  std::shared_ptr<TaskQueue> m_queue;
};
