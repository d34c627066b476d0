/*
 * Passes tasks through one queue to a list of threads, under a mutex released while tasks run or
 * threads are joined. A surplus worker cannot join itself, so it leaves its list position for the
 * next submission or the destructor.
 */
#include "rpc/worker_pool.h"

namespace rpc {

WorkerPool::~WorkerPool() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  ThreadList threads;
  // Swapping keeps the workers' iterators valid; unjoined finished threads are still in this list.
  threads.swap(threads_);
  finished_.clear();
  lock.unlock();
  for (std::thread& thread : threads) thread.join();
}

void WorkerPool::Submit(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mutex_);
  JoinFinished(lock);
  tasks_.push_back(std::move(task));
  // A woken thread counts as idle until it retakes the mutex, so with one idle and two queued, a
  // thread is added.
  if (tasks_.size() <= idle_) {
    wake_.notify_one();
    return;
  }
  threads_.emplace_front();
  auto self = threads_.begin();
  *self = std::thread([this, self] { Work(self); });
}

void WorkerPool::JoinFinished(std::unique_lock<std::mutex>& lock) {
  if (finished_.empty()) return;
  std::vector<std::thread> done;
  for (ThreadList::iterator item : finished_) {
    done.push_back(std::move(*item));
    threads_.erase(item);
  }
  finished_.clear();
  lock.unlock();
  for (std::thread& thread : done) thread.join();
  lock.lock();
}

void WorkerPool::Work(ThreadList::iterator self) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) return;  // stopping, nothing left to run
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    // Destroys the task's captures before the mutex is retaken.
    task = nullptr;
    lock.lock();
    if (!stopping_ && idle_ >= max_idle_) {
      finished_.push_back(self);
      return;
    }
  }
}

}  // namespace rpc
