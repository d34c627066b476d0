#include "face_sdk/sdk/engine_thread.h"

#include <string>
#include <system_error>

namespace marlo {
namespace {
thread_local const EngineThread* current_engine_thread = nullptr;
}  // namespace

EngineThread::EngineThread(size_t max_waiting) : max_waiting_(max_waiting) {}

EngineThread::~EngineThread() { Stop(); }

void EngineThread::Stop() {
  {
    // Signalled with the lock held: once it is released, the thread may
    // end and this object go.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queued_.notify_one();
  }
  // Nothing starts the thread once stopping.
  if (thread_.joinable() && !IsCurrent()) thread_.join();
}

Error EngineThread::Post(uint64_t client, std::function<void()> call) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return NewError("engine stopped");
  if (count_ >= max_waiting_) {
    return NewError("engine busy: " + std::to_string(count_) + " calls already waiting");
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Serve(); });
    } catch (const std::system_error& failure) {
      return NewError(std::string("start engine thread failed: ") + failure.what());
    }
  }
  Queue(client, std::move(call));
  // With the lock held, as in Stop().
  queued_.notify_one();
  return nullptr;
}

void EngineThread::Requeue(uint64_t client, std::function<void()> call) {
  std::lock_guard<std::mutex> lock(mutex_);
  Queue(client, std::move(call));
}

void EngineThread::Queue(uint64_t client, std::function<void()> call) {
  std::deque<std::function<void()>>& calls = waiting_[client];
  bool had_turn = !calls.empty() || (running_ && running_client_ == client);
  calls.push_back(std::move(call));
  ++count_;
  if (!had_turn) turns_.push_back(client);
}

bool EngineThread::Busy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_ != 0;
}

bool EngineThread::IsCurrent() const { return current_engine_thread == this; }

void EngineThread::Serve() {
  current_engine_thread = this;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
    if (turns_.empty()) return;  // stopping, with nothing left to run
    uint64_t client = turns_.front();
    turns_.pop_front();
    std::deque<std::function<void()>>& calls = waiting_[client];
    std::function<void()> call = std::move(calls.front());
    calls.pop_front();
    --count_;
    running_ = true;
    running_client_ = client;
    lock.unlock();
    call();
    call = nullptr;  // what the call holds goes with it, not with the next wait
    lock.lock();
    running_ = false;
    // The client's next call, if any, waits for the others' turns.
    auto left = waiting_.find(client);
    if (left->second.empty()) {
      waiting_.erase(left);
    } else {
      turns_.push_back(client);
    }
  }
}

}  // namespace marlo
