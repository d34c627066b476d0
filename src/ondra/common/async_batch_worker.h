// The queue and worker thread shared by the asynchronous workers: callers queue entries from their
// own threads, one worker thread takes them in batches and hands each batch to its owner. The
// owners differ only in what an entry is, how much of a batch it fills, when a caller wakes the
// worker and how long the worker sleeps between cycles; they say so in Settings and in the
// functions given at construction (the phase timer is optional).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "hv_utility/thread/runnable.h"
#include "hv_utility/thread/thread.h"

namespace HVF {

template <typename Entry>
class AsyncBatchWorker : public hv_utility::Runnable {
 public:
  // The share of a batch an entry fills: 1 for a frame, its box count for a frame of boxes.
  using Weight = std::function<uint32_t(const Entry&)>;
  // Runs on the worker thread with the entries of one cycle, in queue order. False ends the
  // worker: later entries stay queued until Finish.
  using Process = std::function<bool(std::vector<Entry>* batch)>;

  // The stages of one cycle, for owners that time them.
  enum class Phase {
    kLock,   // taking the cycle's entries from the queue
    kRun,    // processing them (only in cycles that took any)
    kSleep,  // waiting for a wake-up
  };
  // Runs on the worker thread as a phase starts (`starts` true) and as it ends. False ends the
  // worker as a failed Process does; the owner reports that failure itself.
  using PhaseTimer = std::function<bool(Phase phase, bool starts)>;

  enum class SleepRule {
    kWhenNothingTaken,     // sleep only after a cycle that found the queue empty
    kWhileBelowWakeLevel,  // also sleep after a cycle while the queued weight is below the level
  };

  struct Settings {
    // A cycle takes entries until their weight reaches it (at least one entry); 0 takes none.
    uint32_t batch_size = 1;
    // A caller wakes the worker once the queued weight is at least this.
    uint64_t wake_level = 1;
    SleepRule sleep_rule = SleepRule::kWhenNothingTaken;
    // The longest sleep between cycles when nothing wakes the worker.
    int32_t sleep_ms = 1;
    // Entries without weight wait at the front until weighted ones are queued behind them, so a
    // cycle never runs on weightless entries alone.
    bool hold_while_weightless = false;
  };

  AsyncBatchWorker(Weight weight, Process process, PhaseTimer phase_timer = nullptr)
      : weight_(std::move(weight)),
        process_(std::move(process)),
        phase_timer_(std::move(phase_timer)) {}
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
    wake_pending_ = false;
  }

  void Enqueue(Entry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_weight_ += weight_(entry);
    queue_.push_back(std::move(entry));
    if (queued_weight_ >= settings_.wake_level) {
      wake_pending_ = true;
      wake_.notify_all();
    }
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
      if (!TimePhase(Phase::kLock, true)) return;
      TakeBatch(&batch);
      if (!TimePhase(Phase::kLock, false)) return;
      if (!batch.empty()) {
        if (!TimePhase(Phase::kRun, true) || !process_(&batch) || !TimePhase(Phase::kRun, false)) {
          return;
        }
      }
      if (ShouldSleep(batch.empty())) {
        if (!TimePhase(Phase::kSleep, true)) return;
        SleepUntilWoken();
        if (!TimePhase(Phase::kSleep, false)) return;
      }
    }
  }

  void Stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_requested_ = true;
    wake_.notify_all();
  }

 private:
  bool TimePhase(Phase phase, bool starts) { return !phase_timer_ || phase_timer_(phase, starts); }

  void TakeBatch(std::vector<Entry>* batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    // What is queued from here on wakes the worker again; what was queued before is taken now.
    wake_pending_ = false;
    if (settings_.batch_size == 0) return;
    uint64_t taken = 0;
    while (!queue_.empty() && taken < settings_.batch_size &&
           (!settings_.hold_while_weightless || queued_weight_ > 0)) {
      const uint32_t weight = weight_(queue_.front());
      taken += weight;
      queued_weight_ -= weight;
      batch->push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
  }

  // A cycle that found nothing to take always sleeps: with a wake level of 0 (every entry wakes
  // the worker) or a batch size of 0 the worker would otherwise spin while idle.
  bool ShouldSleep(bool took_nothing) {
    if (took_nothing) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (settings_.sleep_rule == SleepRule::kWhenNothingTaken) return false;
    return queued_weight_ < settings_.wake_level;
  }

  // The wake-up is remembered under the queue's lock, so one given while the worker is between
  // its queue check and its wait is not lost: the wait then returns at once.
  void SleepUntilWoken() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(std::max<int32_t>(settings_.sleep_ms, 0)),
                   [this] { return wake_pending_ || stop_requested_; });
    wake_pending_ = false;
  }

  const Weight weight_;
  const Process process_;
  const PhaseTimer phase_timer_;
  std::atomic<bool> stop_requested_{false};
  std::mutex mutex_;
  Settings settings_;
  std::deque<Entry> queue_;
  uint64_t queued_weight_ = 0;
  bool wake_pending_ = false;
  std::condition_variable wake_;
  hv_utility::Thread thread_;
};

}  // namespace HVF
