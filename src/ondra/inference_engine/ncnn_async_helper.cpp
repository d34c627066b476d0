#include "ondra/inference_engine/ncnn_async_helper.h"

#include <algorithm>

#include <cpu.h>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"

namespace HVF {

namespace {

constexpr int kWaitTimeoutMs = 10;
constexpr int kBigCoresOnly = 2;

}  // namespace

NcnnAsyncHelper::NcnnAsyncHelper() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    ready_ = true;
  }
  // A thread the platform refuses now is asked for again by the next task.
  if (!thread_.Start(this)) HV_LOG(ERROR) << "failed in thread_.Start";
}

NcnnAsyncHelper::~NcnnAsyncHelper() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    ready_ = false;
  }
  thread_.Stop();
  // Callers still inside RunTask see the stop request, take their entries out
  // of the queue and leave; their entries live on their own stacks, so this
  // object must outlive every one of those calls.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      if (callers_inside_ == 0) break;
    }
    bool timed_out = false;
    task_done_.Wait(kWaitTimeoutMs, &timed_out);
  }
}

bool NcnnAsyncHelper::RunTask(const NcnnTask& task) {
  TaskEntry entry;
  entry.task = &task;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (!ready_ || stop_requested_) {
      HV_LOG(ERROR) << "non-inited";
      return false;
    }
    // Without its thread the task would wait for ever. Started under the queue lock, so that
    // one caller starts it, and never once the destructor has cleared ready_.
    if (!thread_.IsRunning() && !thread_.Start(this)) {
      HV_LOG(ERROR) << "failed in thread_.Start";
      return false;
    }
    ++callers_inside_;
    queue_.push_back(&entry);
  }
  task_queued_.NotifyAll();

  bool timed_out = false;
  while (!entry.done && !stop_requested_) task_done_.Wait(kWaitTimeoutMs, &timed_out);
  if (!entry.done && !CancelIfQueued(&entry)) {
    // The thread took the task before it saw the stop request: it finishes it.
    while (!entry.done) task_done_.Wait(kWaitTimeoutMs, &timed_out);
  }
  const bool result = entry.done && entry.result;
  LeaveRunTask();
  return result;
}

bool NcnnAsyncHelper::CancelIfQueued(TaskEntry* entry) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  auto it = std::find(queue_.begin(), queue_.end(), entry);
  if (it == queue_.end()) return false;
  queue_.erase(it);
  return true;
}

void NcnnAsyncHelper::LeaveRunTask() {
  // Notified under the queue mutex: once the destructor sees no caller inside,
  // no caller touches this object any more.
  std::lock_guard<std::mutex> lock(queue_mutex_);
  --callers_inside_;
  task_done_.NotifyAll();
}

void NcnnAsyncHelper::Run() {
  ncnn::set_cpu_powersave(kBigCoresOnly);
  while (!stop_requested_) {
    TaskEntry* entry = nullptr;
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      if (!queue_.empty()) {
        entry = queue_.front();
        queue_.pop_front();
      }
    }
    if (entry != nullptr) {
      bool result = false;
      try {
        result = (*entry->task)();
      } catch (...) {
        // A throwing task must not take the inference thread down with it.
        HV_LOG(ERROR) << "task threw an exception";
        result = false;
      }
      entry->result = result;
      entry->done = true;  // the submitter may return from here on
      task_done_.NotifyAll();
      continue;
    }
    bool timed_out = false;
    task_queued_.Wait(kWaitTimeoutMs, &timed_out);
  }
}

void NcnnAsyncHelper::Stop() { stop_requested_ = true; }

}  // namespace HVF
