// The one thread on which the engine runs neural-network inference. Callers
// hand it a task and block until the task has run; tasks run one at a time in
// the order in which they were submitted.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include "hv_utility/thread/runnable.h"
#include "hv_utility/thread/thread.h"
#include "hv_utility/thread/wait_condition.h"

namespace HVF {

// Returns true on success.
using NcnnTask = std::function<bool()>;

class NcnnAsyncHelper : public hv_utility::Runnable {
 public:
  // Starts the inference thread; when the platform refuses it, RunTask tries again.
  NcnnAsyncHelper();
  // Stops the thread; returns only once no RunTask call is left inside.
  ~NcnnAsyncHelper() override;
  NcnnAsyncHelper(const NcnnAsyncHelper&) = delete;
  NcnnAsyncHelper& operator=(const NcnnAsyncHelper&) = delete;

  // Runs `task` on the inference thread and returns its result; false when the
  // helper is not ready, has no thread or stops before the task ran.
  bool RunTask(const NcnnTask& task);

  void Run() override;
  void Stop() override;

 private:
  friend class NcnnAsyncHelperProbe;  // lets tests see how many tasks wait

  struct TaskEntry {
    const NcnnTask* task;
    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
  };

  // Takes the entry out of the queue if the thread has not taken it yet.
  bool CancelIfQueued(TaskEntry* entry);
  void LeaveRunTask();

  bool ready_ = false;  // guarded by queue_mutex_
  std::atomic<bool> stop_requested_{false};
  hv_utility::Thread thread_;
  hv_utility::WaitCondition task_done_;
  hv_utility::WaitCondition task_queued_;
  std::mutex queue_mutex_;
  std::deque<TaskEntry*> queue_;
  int callers_inside_ = 0;  // guarded by queue_mutex_
};

}  // namespace HVF
