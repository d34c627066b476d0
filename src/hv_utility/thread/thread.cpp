#include "hv_utility/thread/thread.h"

#include <new>
#include <system_error>

#include "hv_utility/logging/log_message.h"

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
  // Set before the thread exists, since a Run that returns at once clears it again.
  running_.store(true);
  try {
    init_ = std::make_unique<ThreadInit>(ThreadInit{this, runnable});
    thread_ = std::make_unique<std::thread>(&Thread::ThreadEntry, init_.get());
  } catch (const std::system_error& e) {
    // The platform refuses threads when it runs out of them or of room for their stacks: the
    // owner reports a failed start rather than the process ending.
    return AbandonStart(e.what());
  } catch (const std::bad_alloc& e) {
    return AbandonStart(e.what());
  }
  return true;
}

bool Thread::AbandonStart(const char* reason) {
  HV_LOG(ERROR) << "failed to create a thread: " << reason;
  init_.reset();
  running_.store(false);
  return false;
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
