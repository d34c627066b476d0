// The idle worker group that a tovra engine shares with its seekers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tovra/tovra_codes.h"

namespace halvex {

using Task = std::function<Result()>;

class AsyncQueue {
 public:
  void Push(Task task);
  // Waits until a task is there and takes it.
  Task Take();

 private:
  std::deque<Task> tasks_;
  std::mutex mutex_;
  std::condition_variable ready_;
};

class TaskForce {
 public:
  static constexpr int kWorkers = 4;

  // Raises the platform's error, with no worker left running, when a worker cannot start.
  TaskForce();
  // Queues one stop task per worker behind whatever is queued, then joins them in order.
  virtual ~TaskForce();
  TaskForce(const TaskForce&) = delete;
  TaskForce& operator=(const TaskForce&) = delete;

  void Push(Task task) { queue_.Push(std::move(task)); }

 private:
  void Execute();
  void StopWorkers();

  AsyncQueue queue_;
  std::vector<std::thread> workers_;
};

}  // namespace halvex
