// A group of workers that serve one shared queue; the dispatchers derive from it.
#pragma once

#include <memory>
#include <new>
#include <vector>

#include "hv_utility/thread/base_thread/worker_thread.h"

namespace hv_utility {
namespace thread {
namespace BaseThread {

template <typename Ctx, typename R, R kDefaultResult>
class MultiThreadQueueMgr {
 public:
  using Queue = BaseTaskQueueBackEnd<Ctx, R, kDefaultResult>;
  using Worker = WorkerThread<Ctx, R, kDefaultResult>;
  using WorkerPtr = std::shared_ptr<Worker>;

  MultiThreadQueueMgr() = default;
  // Stops its workers as stop() does, but leaves the queue's tasks for whoever else holds it.
  virtual ~MultiThreadQueueMgr() {
    SignalWorkersToExit(workers_);
    JoinWorkers(workers_, queue_);
  }
  MultiThreadQueueMgr(const MultiThreadQueueMgr&) = delete;
  MultiThreadQueueMgr& operator=(const MultiThreadQueueMgr&) = delete;

  // One worker per context, worker i holding context i, all serving `queue`. On failure (no
  // queue, a worker that cannot be made or started) the workers started so far are woken and
  // joined and the group keeps its previous workers and queue: the result is false, or the
  // platform's error when a thread could not be created is raised again.
  bool create(std::vector<std::shared_ptr<Ctx>> contexts, std::shared_ptr<Queue> queue) {
    if (!queue) return false;
    std::vector<WorkerPtr> started;
    try {
      started.reserve(contexts.size());
      for (std::shared_ptr<Ctx>& context : contexts) {
        WorkerPtr worker(new (std::nothrow) Worker(std::move(context), queue));
        if (!worker) return AbandonStart(started, queue);
        started.push_back(worker);
        if (!startWorker(*worker)) return AbandonStart(started, queue);
      }
    } catch (const std::bad_alloc&) {
      return AbandonStart(started, queue);
    } catch (...) {
      AbandonStart(started, queue);
      throw;
    }
    workers_.swap(started);
    queue_.swap(queue);
    // The previous workers (now in `started`) sleep on the previous queue (now in `queue`).
    SignalWorkersToExit(started);
    JoinWorkers(started, queue);
    return true;
  }

  // The stop of every dispatcher: tell every worker to exit and abort its running task, then drop
  // the pending tasks and wake the sleepers through the queue. The workers are joined when the
  // group goes away.
  void stop() {
    SignalWorkersToExit(workers_);
    if (queue_) queue_->finalize();
  }

 protected:
  // Starts one worker's thread; a test may make it fail.
  virtual bool startWorker(Worker& worker) { return worker.StartThread(); }

 private:
  // Each exit event is signalled before the running task is aborted, under the worker's mutex,
  // so a worker that sees its task aborted also sees its exit and takes no further task.
  static void SignalWorkersToExit(const std::vector<WorkerPtr>& workers) {
    for (const WorkerPtr& worker : workers) {
      std::lock_guard<std::recursive_mutex> lock(worker->workerMutex());
      worker->InvokeExitThread();
      worker->cancel();
    }
  }

  // Joins workers that may sleep on `queue` without taking its tasks from anyone else.
  static void JoinWorkers(std::vector<WorkerPtr>& workers, const std::shared_ptr<Queue>& queue) {
    if (workers.empty()) return;
    if (queue) queue->holdReady();
    workers.clear();
    if (queue) queue->releaseReady();
  }

  static bool AbandonStart(std::vector<WorkerPtr>& started, const std::shared_ptr<Queue>& queue) {
    SignalWorkersToExit(started);
    JoinWorkers(started, queue);
    return false;
  }

  std::shared_ptr<Queue> queue_;
  std::vector<WorkerPtr> workers_;
};

}  // namespace BaseThread
}  // namespace thread
}  // namespace hv_utility
