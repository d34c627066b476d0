#include "hv_utility/thread/thread.h"

namespace hv_utility {

Thread::Thread() = default;

Thread::~Thread() { Stop(); }

bool Thread::SetName(const std::string& name) {
  name_ = name;
  return true;
}

bool Thread::Start(Runnable* runnable) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_.load()) return false;
  // A Run that ended by itself leaves its thread unjoined; replacing a joinable std::thread would
  // end the process, so that thread is joined here first.
  JoinAndRelease();
  init_ = std::make_unique<ThreadInit>(ThreadInit{this, runnable});
  running_.store(true);
  thread_ = std::make_unique<std::thread>(&Thread::ThreadEntry, init_.get());
  return true;
}

void Thread::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (init_ && init_->runnable != nullptr) init_->runnable->Stop();
  JoinAndRelease();
  init_.reset();
  running_.store(false);
}

void Thread::ThreadEntry(ThreadInit* init) {
  if (init->runnable != nullptr) init->runnable->Run();
  init->thread->running_.store(false);
}

void Thread::JoinAndRelease() {
  if (thread_ && thread_->joinable()) thread_->join();
  thread_.reset();
}

}  // namespace hv_utility
