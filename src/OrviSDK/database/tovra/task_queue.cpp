/*
 * Waits out the queue, then drops its task force share.
 */
#include "tovra/task_queue.h"

namespace halvex {

TaskQueue::~TaskQueue() {
  std::unique_lock<std::mutex> lock(mutex_);
  drained_.wait(lock, [this] { return tasks_.empty(); });
  force_.Release();
}

}  // namespace halvex
