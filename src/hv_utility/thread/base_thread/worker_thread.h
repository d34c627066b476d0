// One worker of a group: takes tasks off the shared queue one at a time and runs them with its
// context, sleeping on the queue's ready event while the queue is empty.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "hv_utility/thread/base_thread/base_task_queue_back_end.h"
#include "hv_utility/thread/hv_thread.h"

namespace hv_utility {
namespace thread {
namespace BaseThread {

template <typename Ctx, typename R, R kDefaultResult>
class WorkerThread : public HVThread {
 public:
  using Queue = BaseTaskQueueBackEnd<Ctx, R, kDefaultResult>;
  using TaskPtr = typename Queue::TaskPtr;

  WorkerThread(std::shared_ptr<Ctx> context, std::shared_ptr<Queue> queue)
      : queue_(std::move(queue)), context_(std::move(context)) {}

  // A worker sleeping on an empty queue wakes only through the queue: whoever destroys it wakes
  // it first (finalize, or holdReady).
  ~WorkerThread() override {
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      InvokeExitThread();
      cancel();
    }
    StopThread();
  }

  // At most one task: the default result when none was taken, else the task's result.
  R run(Ctx* context) {
    TaskPtr task;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      // Checked under the worker mutex, where the group signals the exit: a worker told to exit
      // starts no further task.
      if (!queue_ || CheckExitThreadEvent()) return kDefaultResult;
      task = queue_->pop();
      if (!task) return kDefaultResult;
      current_ = task;
    }
    // No framework lock is held while the body runs.
    const R result = (*task)(context);
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      current_.reset();
    }
    task->setResult(result);
    task->complete();
    return result;
  }

  // Aborts the running task (it may poll isAbort) and lets go of it.
  void cancel() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!queue_ || !current_) return;
    current_->abort();
    current_.reset();
  }

  std::recursive_mutex& workerMutex() { return mutex_; }

 protected:
  void ThreadProc() override {
    std::shared_ptr<Ctx> context;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      context = std::move(context_);
    }
    if (context) context->create();
    while (!CheckExitThreadEvent()) {
      run(context.get());
      if (queue_) queue_->wait(static_cast<uint32_t>(-1));
    }
  }

 private:
  std::recursive_mutex mutex_;
  std::shared_ptr<Queue> queue_;
  TaskPtr current_;
  std::shared_ptr<Ctx> context_;
};

}  // namespace BaseThread
}  // namespace thread
}  // namespace hv_utility
