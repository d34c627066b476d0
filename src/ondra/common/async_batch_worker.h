// The queue and worker thread shared by the asynchronous workers: callers queue entries from their
// own threads, one worker thread takes them in batches and hands each batch to its owner. The
// owners differ only in what an entry is, how much of a batch it fills, when a caller wakes the
// worker and how long the worker sleeps between cycles; they say so in Settings and in the two
// functions given at construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "hv_utility/thread/runnable.h"
#include "hv_utility/thread/thread.h"
#include "hv_utility/thread/wait_condition.h"

namespace HVF {

template <typename Entry>
class AsyncBatchWorker : public hv_utility::Runnable {
 public:
  // The share of a batch an entry fills: 1 for a frame, its box count for a frame of boxes.
  using Weight = std::function<uint32_t(const Entry&)>;
  // Runs on the worker thread with the entries of one cycle, in queue order. False ends the
  // worker: later entries stay queued until Finish.
  using Process = std::function<bool(std::vector<Entry>* batch)>;

  enum class SleepRule {
    kWhenNothingTaken,     // sleep only after a cycle that found the queue empty
    kWhileBelowWakeLevel,  // sleep whenever the queued weight is below the wake level
  };

  struct Settings {
    // A cycle takes entries until their weight reaches it (at least one entry); 0 takes none.
    uint32_t batch_size = 1;
    // A caller wakes the worker once the queued weight is at least this.
    uint64_t wake_level = 1;
    SleepRule sleep_rule = SleepRule::kWhenNothingTaken;
    // The longest sleep; a wake-up given while the worker looks at the queue can be missed, and
    // this bounds how late such an entry is taken.
    int32_t sleep_ms = 1;
  };

  AsyncBatchWorker(Weight weight, Process process)
      : weight_(std::move(weight)), process_(std::move(process)) {}
  ~AsyncBatchWorker() override { Finish(); }
  AsyncBatchWorker(const AsyncBatchWorker&) = delete;
  AsyncBatchWorker& operator=(const AsyncBatchWorker&) = delete;

  // Starts the worker thread with an empty queue. False when it is running already.
  bool Start(const Settings& settings) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      settings_ = settings;
    }
    return thread_.Start(this);
  }

  // Stops and joins the worker, then drops whatever is queued without processing it.
  void Finish() {
    thread_.Stop();
    stop_requested_ = false;
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<Entry>().swap(queue_);
    queued_weight_ = 0;
  }

  void Enqueue(Entry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_weight_ += weight_(entry);
    queue_.push_back(std::move(entry));
    if (queued_weight_ >= settings_.wake_level) wake_.NotifyAll();
  }

  void SetWakeLevel(uint64_t level) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_.wake_level = level;
  }

  size_t QueuedEntries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }

  void Run() override {
    std::vector<Entry> batch;
    while (!stop_requested_) {
      batch.clear();
      TakeBatch(&batch);
      if (!batch.empty() && !process_(&batch)) return;
      if (ShouldSleep(batch.empty())) wake_.Wait(SleepMs(), nullptr);
    }
  }

  void Stop() override {
    stop_requested_ = true;
    wake_.NotifyAll();
  }

 private:
  void TakeBatch(std::vector<Entry>* batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (settings_.batch_size == 0) return;
    uint64_t taken = 0;
    while (!queue_.empty() && taken < settings_.batch_size) {
      const uint32_t weight = weight_(queue_.front());
      taken += weight;
      queued_weight_ -= weight;
      batch->push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
  }

  bool ShouldSleep(bool took_nothing) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (settings_.sleep_rule == SleepRule::kWhenNothingTaken) return took_nothing;
    return queued_weight_ < settings_.wake_level;
  }

  int32_t SleepMs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_.sleep_ms;
  }

  const Weight weight_;
  const Process process_;
  std::atomic<bool> stop_requested_{false};
  std::mutex mutex_;
  Settings settings_;
  std::deque<Entry> queue_;
  uint64_t queued_weight_ = 0;
  hv_utility::WaitCondition wake_;
  hv_utility::Thread thread_;
};

}  // namespace HVF
