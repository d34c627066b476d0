// A pool of event workers over one first-in-first-out queue: each worker owns one context (ids 0
// to n - 1) that forwards the events it runs to the handler. Releasing the dispatcher discards
// the queued events and joins the workers.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "EventDispatchTask.h"
#include "hv_utility/thread/base_thread/base_task_queue.h"
#include "hv_utility/thread/base_thread/multi_thread_queue_mgr.h"

template <typename Ctx, typename Handler>
class EventDispatcher
    : private hv_utility::thread::BaseThread::MultiThreadQueueMgr<Ctx, bool, false> {
 public:
  using Queue = hv_utility::thread::BaseThread::BaseTaskQueue<Ctx, bool, false>;

  // *result: 0, or -2 when the queue or a context cannot be made.
  EventDispatcher(const char* name, int32_t workers, Handler* handler, int32_t* result) {
    int32_t outcome = 0;
    queue_.reset(new (std::nothrow) Queue());
    if (!queue_) outcome = -2;
    for (int32_t i = 0; outcome == 0 && i < workers; ++i) {
      std::shared_ptr<Ctx> context(new (std::nothrow) Ctx(name, static_cast<uint64_t>(i), handler));
      if (!context) outcome = -2;
      contexts_.push_back(std::move(context));
    }
    if (result != nullptr) *result = outcome;
  }
  ~EventDispatcher() override { this->stop(); }
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  // 0, or -1 when a worker cannot be made or started (then none runs).
  int32_t Start() {
    try {
      return this->create(contexts_, queue_) ? 0 : -1;
    } catch (const std::system_error&) {
      // The platform refused a worker thread.
      return -1;
    }
  }
  size_t WorkerCount() const { return contexts_.size(); }

 protected:
  template <typename Task, typename... Args>
  bool Post(Args&&... args) {
    std::shared_ptr<Task> task(new (std::nothrow) Task(std::forward<Args>(args)...));
    if (!task || !queue_) return false;
    queue_->push(std::move(task));
    return true;
  }

 private:
  std::shared_ptr<Queue> queue_;
  std::vector<std::shared_ptr<Ctx>> contexts_;
};
