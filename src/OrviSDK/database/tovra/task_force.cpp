/*
 * Feeds tasks through one locked queue to four threads. Push adds at the back and wakes one
 * waiter, Take removes from the front, and Execute runs the task outside the lock, so a slow task
 * does not hold up the queue. A worker ends when its task returns S_HALVEX_STOP_WORKER.
 */
#include "tovra/task_force.h"

#include <exception>

#include "tovra/logger.h"

namespace halvex {

void AsyncQueue::Push(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

Task AsyncQueue::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers spurious wake-ups and tasks pushed before this worker began to wait.
  ready_.wait(lock, [this] { return !tasks_.empty(); });
  Task task = std::move(tasks_.front());
  tasks_.pop_front();
  return task;
}

TaskForce::TaskForce() {
  try {
    for (int i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { Execute(); });
  } catch (...) {
    // Destroying a running std::thread ends the process: when the platform refuses a worker,
    // the ones already started stop before the caller hears of the failure.
    StopWorkers();
    throw;
  }
}

TaskForce::~TaskForce() { StopWorkers(); }

void TaskForce::StopWorkers() {
  bool any_joinable = false;
  for (const auto& worker : workers_) any_joinable = any_joinable || worker.joinable();
  if (any_joinable) {
    // A worker returns after its first stop task, so one per worker reaches them all.
    for (size_t i = 0; i < workers_.size(); ++i) Push([] { return S_HALVEX_STOP_WORKER; });
  }
  for (auto& worker : workers_) {
    try {
      if (worker.joinable()) worker.join();
    } catch (const std::exception& e) {
      TovraLog("ERROR", "~TaskForce", 71, e.what());
    } catch (...) {
      TovraLog("ERROR", "~TaskForce", 75, "An unknown exception has been thrown.");
    }
  }
}

void TaskForce::Execute() {
  for (;;) {
    Task task = queue_.Take();
    // A throwing task leaves rc at S_HALVEX_OK, so the worker logs and carries on.
    Result rc = S_HALVEX_OK;
    try {
      rc = task ? task() : S_HALVEX_OK;
    } catch (const std::exception& e) {
      TovraLog("ERROR", "Execute", 124, e.what());
    } catch (...) {
      TovraLog("ERROR", "Execute", 128, "An unknown exception has been thrown.");
    }
    if (rc == S_HALVEX_STOP_WORKER) return;
  }
}

}  // namespace halvex
