// The first-in first-out task queue of a worker group, with a ready event that is signalled
// exactly while tasks are pending.
#pragma once

#include <deque>
#include <mutex>

#include "hv_utility/thread/base_thread/base_task_queue_back_end.h"
#include "hv_utility/thread/hv_event.h"

namespace hv_utility {
namespace thread {
namespace BaseThread {

template <typename Ctx, typename R, R kDefaultResult>
class BaseTaskQueue final : public BaseTaskQueueBackEnd<Ctx, R, kDefaultResult> {
 public:
  using typename BaseTaskQueueBackEnd<Ctx, R, kDefaultResult>::TaskPtr;

  BaseTaskQueue() = default;
  ~BaseTaskQueue() { finalize(); }
  BaseTaskQueue(const BaseTaskQueue&) = delete;
  BaseTaskQueue& operator=(const BaseTaskQueue&) = delete;

  bool wait(uint32_t ms) override { return ready_.Wait(static_cast<int32_t>(ms)); }

  TaskPtr pop() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (tasks_.empty()) return nullptr;
    TaskPtr task = std::move(tasks_.front());
    tasks_.pop_front();
    if (tasks_.empty()) ResetReadyLocked();
    return task;
  }

  // An empty reference is not queued: a worker could not tell it from an empty queue.
  void push(TaskPtr task) override {
    if (!task) return;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // One signal wakes every idle worker for the whole burst that follows.
    if (tasks_.empty()) ready_.Set();
    tasks_.push_back(std::move(task));
  }

  void pushs(const std::vector<TaskPtr>& tasks) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const bool was_empty = tasks_.empty();
    for (const TaskPtr& task : tasks) {
      if (task) tasks_.push_back(task);
    }
    if (was_empty && !tasks_.empty()) ready_.Set();
  }

  void clear() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    tasks_.clear();
    ResetReadyLocked();
  }

  uint32_t size() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return static_cast<uint32_t>(tasks_.size());
  }

  void finalize() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    tasks_.clear();
    finalized_ = true;
    ready_.Set();
  }

  void holdReady() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ++ready_holds_;
    ready_.Set();
  }

  void releaseReady() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (ready_holds_ > 0) --ready_holds_;
    if (ready_holds_ > 0 || finalized_ || !tasks_.empty()) {
      ready_.Set();
    } else {
      ready_.Reset();
    }
  }

 private:
  // The queue ran empty: workers may sleep again, unless a hold keeps them awake.
  void ResetReadyLocked() {
    if (ready_holds_ > 0) return;
    ready_.Reset();
    finalized_ = false;
  }

  std::recursive_mutex mutex_;
  HVEvent ready_{true, false};
  std::deque<TaskPtr> tasks_;
  bool finalized_ = false;
  int ready_holds_ = 0;
};

}  // namespace BaseThread
}  // namespace thread
}  // namespace hv_utility
