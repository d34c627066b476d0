// Runs each submitted task at once on a thread of its own: an idle thread
// when there is one, a new one otherwise. Finished threads stay for reuse
// while few are idle, so steady traffic creates no threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace rpc {

class WorkerPool {
 public:
  explicit WorkerPool(size_t max_idle = 64) : max_idle_(max_idle) {}
  ~WorkerPool();  // waits for every submitted task
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> task);

 private:
  using ThreadList = std::list<std::thread>;
  void Work(ThreadList::iterator self);
  void JoinFinished(std::unique_lock<std::mutex>& lock);

  const size_t max_idle_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  ThreadList threads_;
  std::vector<ThreadList::iterator> finished_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace rpc
