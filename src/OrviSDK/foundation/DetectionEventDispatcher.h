// The event dispatch of a recognizer: a pool of workers that take the recognizer's finish and
// error events from one shared queue and hand them, with the worker's index, to its handler.
// Each recognizer names its context, handler, record and the two event tasks.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "hv_utility/thread/base_thread/base_task_queue.h"
#include "hv_utility/thread/base_thread/multi_thread_queue_mgr.h"

template <typename Ctx, typename Handler, typename Record, typename FinishTask, typename ErrorTask>
class DetectionEventDispatcher {
 public:
  using Queue = hv_utility::thread::BaseThread::BaseTaskQueue<Ctx, bool, false>;
  using Group = hv_utility::thread::BaseThread::MultiThreadQueueMgr<Ctx, bool, false>;

  // Every worker's context carries `context_name`; `code` (may be null) receives Start's result.
  DetectionEventDispatcher(const char* context_name, uint32_t workers, Handler* handler,
                           int32_t* code)
      : context_name_(context_name) {
    const int32_t started = Start(workers, handler);
    if (code != nullptr) *code = started;
  }
  // Aborts the running tasks, drops the queued ones and ends the workers.
  ~DetectionEventDispatcher() { group_.stop(); }
  DetectionEventDispatcher(const DetectionEventDispatcher&) = delete;
  DetectionEventDispatcher& operator=(const DetectionEventDispatcher&) = delete;

  // 0 when the workers run, else -1.
  int32_t Start(uint32_t workers, Handler* handler) {
    try {
      auto queue = std::make_shared<Queue>();
      std::vector<std::shared_ptr<Ctx>> contexts;
      for (uint32_t i = 0; i < workers; ++i) {
        contexts.push_back(std::make_shared<Ctx>(context_name_, i, handler));
      }
      queue_ = queue;
      return group_.create(std::move(contexts), std::move(queue)) ? 0 : -1;
    } catch (...) {
      return -1;
    }
  }

  bool DispatchEventDetectionFinish(std::shared_ptr<Record> task) {
    return Push(std::make_shared<FinishTask>(std::move(task)));
  }
  bool DispatchEventDetectionError(int32_t code) { return Push(std::make_shared<ErrorTask>(code)); }

 private:
  template <typename Task>
  bool Push(std::shared_ptr<Task> task) {
    if (!queue_) return false;
    queue_->push(std::move(task));
    return true;
  }

  std::string context_name_;
  std::shared_ptr<Queue> queue_;
  Group group_;
};
