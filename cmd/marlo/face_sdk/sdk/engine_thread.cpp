#include "face_sdk/sdk/engine_thread.h"

#include <string>
#include <system_error>

namespace marlo {
namespace {
thread_local const EngineThread* current_engine_thread = nullptr;
}  // namespace

EngineThread::EngineThread(size_t max_waiting) : max_waiting_(max_waiting) {}

EngineThread::~EngineThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_one();
  if (thread_.joinable()) thread_.join();
}

Error EngineThread::Post(std::function<void()> call) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (calls_.size() >= max_waiting_) {
      return NewError("engine busy: " + std::to_string(calls_.size()) + " calls already waiting");
    }
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Serve(); });
      } catch (const std::system_error& failure) {
        return NewError(std::string("start engine thread failed: ") + failure.what());
      }
    }
    calls_.push_back(std::move(call));
  }
  queued_.notify_one();
  return nullptr;
}

void EngineThread::Requeue(std::function<void()> call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

bool EngineThread::Busy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !calls_.empty();
}

bool EngineThread::IsCurrent() const { return current_engine_thread == this; }

void EngineThread::Serve() {
  current_engine_thread = this;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
    if (calls_.empty()) return;  // stopping, with nothing left to run
    std::function<void()> call = std::move(calls_.front());
    calls_.pop_front();
    lock.unlock();
    call();
    call = nullptr;  // what the call holds goes with it, not with the next wait
    lock.lock();
  }
}

}  // namespace marlo
