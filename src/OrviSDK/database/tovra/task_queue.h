// A seeker's queue bound to its engine's task force. Nothing queues work on it today; its
// destruction waits for the queue to drain so that a queued task never outlives the seeker.
#pragma once

#include <condition_variable>
#include <mutex>
#include <queue>

#include "tovra/shared_ptr.h"
#include "tovra/task_force.h"

namespace halvex {

class TaskQueue {
 public:
  explicit TaskQueue(const SharedPtr<TaskForce>& force) : force_(force) {}
  virtual ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable drained_;
  std::queue<Task> tasks_;
  SharedPtr<TaskForce> force_;
};

}  // namespace halvex
