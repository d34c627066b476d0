// The event dispatch of every recognizer: a pool of workers over one first-in-first-out queue,
// where worker i owns context i (see EventThreadContext.h), which hands each event it runs to the
// recognizer's handler with i. Dispatching never waits for a handler; releasing the dispatcher
// lets the running events end, discards the queued ones with the records they hold and joins the
// workers. Each recognizer's dispatcher names its context and the events it adds to the sets
// below; the task of each event is the one its task declaration names (EventDispatchTask.h).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "EventDispatchTask.h"
#include "OrviSDK/FR_Result.h"
#include "hv_utility/thread/base_thread/base_task_queue.h"
#include "hv_utility/thread/base_thread/multi_thread_queue_mgr.h"

template <typename Ctx>
class EventDispatcher
    : private hv_utility::thread::BaseThread::MultiThreadQueueMgr<Ctx, bool, false> {
 public:
  using Handler = typename Ctx::EventHandler;
  using Queue = hv_utility::thread::BaseThread::BaseTaskQueue<Ctx, bool, false>;

  // Starts `workers` workers, whose contexts all carry `context_name` and the handler (not owned,
  // may be null); `result` (may be null) receives Start's result.
  EventDispatcher(const char* context_name, uint32_t workers, Handler* handler, int32_t* result)
      : context_name_(context_name), workers_(workers), handler_(handler) {
    const int32_t started = Start();
    if (result != nullptr) *result = started;
  }
  ~EventDispatcher() override {
    this->stop();
    queue_.reset();
  }

  // A fresh queue and fresh workers in place of any earlier ones: 0, or -1 when the queue, a
  // context or a worker cannot be made or started (no new worker then runs).
  int32_t Start() {
    try {
      auto queue = std::make_shared<Queue>();
      std::vector<std::shared_ptr<Ctx>> contexts;
      for (uint32_t i = 0; i < workers_; ++i) {
        contexts.push_back(std::make_shared<Ctx>(context_name_, i, handler_));
      }
      // A refused start keeps the earlier workers and their queue, which events still go to.
      if (!this->create(std::move(contexts), queue)) return -1;
      queue_ = std::move(queue);
    } catch (const std::exception&) {
      // No room for the queue or a context, or the platform refused a worker thread.
      return -1;
    }
    return 0;
  }
  size_t WorkerCount() const { return workers_; }

 protected:
  // Queues the event of the handler's kOperation, carrying `args`; false when its task cannot be
  // made or queued.
  template <auto kOperation, typename... Args>
  bool DispatchEvent(Args&&... args) {
    using Task = typename EventTaskFor<kOperation>::Type;
    if (!queue_) return false;
    try {
      queue_->push(std::make_shared<Task>(std::forward<Args>(args)...));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

 private:
  std::string context_name_;
  uint32_t workers_;
  Handler* handler_;
  std::shared_ptr<Queue> queue_;
};

// The detection events: finish and error.
template <typename Ctx>
class DetectionEventDispatcher : public EventDispatcher<Ctx> {
 public:
  using Handler = typename Ctx::EventHandler;
  using DetectRecord = typename Ctx::DetectRecord;
  using EventDispatcher<Ctx>::EventDispatcher;

  bool DispatchEventDetectionFinish(const std::shared_ptr<DetectRecord>& task) {
    return this->template DispatchEvent<&Handler::OnEventDetectionFinish>(task);
  }
  bool DispatchEventDetectionError(int32_t code) {
    return this->template DispatchEvent<&Handler::OnEventDetectionError>(code);
  }
};

// The detection events and those of the face recognizers' extraction and tracking.
template <typename Ctx>
class FaceEventDispatcher : public DetectionEventDispatcher<Ctx> {
 public:
  using Handler = typename Ctx::EventHandler;
  using DetectRecord = typename Ctx::DetectRecord;
  using ExtractRecord = typename Ctx::ExtractRecord;
  using DetectionEventDispatcher<Ctx>::DetectionEventDispatcher;

  bool DispatchEventExtractionFinish(const std::shared_ptr<ExtractRecord>& task) {
    return this->template DispatchEvent<&Handler::OnEventExtractionFinish>(task);
  }
  bool DispatchEventExtractionError(int32_t code) {
    return this->template DispatchEvent<&Handler::OnEventExtractionError>(code);
  }
  bool DispatchEventTrackFinish(const std::shared_ptr<DetectRecord>& detectTask,
                                const std::shared_ptr<ExtractRecord>& extractTask) {
    return this->template DispatchEvent<&Handler::OnEventTrackFinish>(detectTask, extractTask);
  }
  bool DispatchEventTrackError(int32_t code) {
    return this->template DispatchEvent<&Handler::OnEventTrackError>(code);
  }
  bool DispatchEventIdExtractionFinish(const std::shared_ptr<ExtractRecord>& task) {
    return this->template DispatchEvent<&Handler::OnEventIdExtractionFinish>(task);
  }
  bool DispatchEventIdExtractionError(int32_t code) {
    return this->template DispatchEvent<&Handler::OnEventIdExtractionError>(code);
  }
  bool DispatchEventPoseExtractionFinish(const std::shared_ptr<ExtractRecord>& task) {
    return this->template DispatchEvent<&Handler::OnEventPoseExtractionFinish>(task);
  }
  bool DispatchEventPoseExtractionError(int32_t code) {
    return this->template DispatchEvent<&Handler::OnEventPoseExtractionError>(code);
  }
  bool DispatchEventAttrExtractionFinish(const std::shared_ptr<ExtractRecord>& task) {
    return this->template DispatchEvent<&Handler::OnEventAttrExtractionFinish>(task);
  }
  bool DispatchEventAttrExtractionError(int32_t code) {
    return this->template DispatchEvent<&Handler::OnEventAttrExtractionError>(code);
  }
  bool DispatchEventMaskIdExtractionFinish(const std::shared_ptr<ExtractRecord>& task) {
    return this->template DispatchEvent<&Handler::OnEventMaskIdExtractionFinish>(task);
  }
  bool DispatchEventMaskIdExtractionError(int32_t code) {
    return this->template DispatchEvent<&Handler::OnEventMaskIdExtractionError>(code);
  }
  bool DispatchEventMaskPoseExtractionFinish(const std::shared_ptr<ExtractRecord>& task) {
    return this->template DispatchEvent<&Handler::OnEventMaskPoseExtractionFinish>(task);
  }
  bool DispatchEventMaskPoseExtractionError(int32_t code) {
    return this->template DispatchEvent<&Handler::OnEventMaskPoseExtractionError>(code);
  }
  bool DispatchEventMaskAttrExtractionFinish(const std::shared_ptr<ExtractRecord>& task) {
    return this->template DispatchEvent<&Handler::OnEventMaskAttrExtractionFinish>(task);
  }
  bool DispatchEventMaskAttrExtractionError(int32_t code) {
    return this->template DispatchEvent<&Handler::OnEventMaskAttrExtractionError>(code);
  }
};

// One event of a recognizer whose dispatcher slot, guarded by `mutex`, may hold a dispatcher.
// With one, `dispatch` queues the event while the lock is held, so the slot cannot release the
// dispatcher meanwhile: 0, or -2 when the dispatcher refuses it. Without one, `handle` runs the
// event on this thread once the lock is released: 0.
template <typename Dispatcher, typename Dispatch, typename Handle>
int32_t RouteEvent(std::recursive_mutex& mutex, const std::shared_ptr<Dispatcher>& dispatcher,
                   const Dispatch& dispatch, const Handle& handle) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (dispatcher) return dispatch(*dispatcher) ? FR_OK : FR_OUT_OF_MEMORY;
  }
  handle();
  return FR_OK;
}
