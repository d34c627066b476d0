// The queue interface that the workers of a group serve.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hv_utility/thread/base_thread/base_task.h"

namespace hv_utility {
namespace thread {
namespace BaseThread {

template <typename Ctx, typename R, R kDefaultResult>
class BaseTaskQueueBackEnd {
 public:
  using Task = BaseTask<Ctx, R, kDefaultResult>;
  using TaskPtr = std::shared_ptr<Task>;

  // True when tasks are pending (or the queue was finalized); the wait consumes nothing.
  virtual bool wait(uint32_t ms) = 0;
  // The oldest task, or an empty reference.
  virtual TaskPtr pop() = 0;
  virtual void push(TaskPtr task) = 0;
  virtual void pushs(const std::vector<TaskPtr>& tasks) = 0;
  virtual void clear() = 0;
  virtual uint32_t size() = 0;
  // Drops every task and leaves the queue's waiters awake for good: for shutdown only.
  virtual void finalize() = 0;

  // Keeps every waiter awake, without dropping tasks, until the matching releaseReady; then the
  // ready state follows the pending tasks again. Lets a group join workers of its own while the
  // queue goes on serving others.
  virtual void holdReady() = 0;
  virtual void releaseReady() = 0;

 protected:
  // Queues are held through shared references made from their concrete type.
  ~BaseTaskQueueBackEnd() = default;
};

}  // namespace BaseThread
}  // namespace thread
}  // namespace hv_utility
