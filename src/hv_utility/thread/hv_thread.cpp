/*
 * Runs a virtual thread body on a std::thread and stops it by cooperation. StartThread clears the
 * exit event and launches ThreadEntrance, which sets the name and calls ThreadProc. StopThread
 * signals the event and joins, so the body has to poll CheckExitThreadEvent and return.
 */
#include "hv_utility/thread/hv_thread.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <stdexcept>

namespace hv_utility {
namespace thread {

namespace {

// Linux thread names hold 15 characters and the terminating zero.
constexpr size_t kHVThreadMaxNameLength = 15;

// A longer name is skipped rather than cut: 15 characters are applied, 16 leave the thread's name
// as it was.
void ApplyHVThreadName(pthread_t handle, const std::string& name) {
  if (name.empty() || name.size() > kHVThreadMaxNameLength) return;
  pthread_setname_np(handle, name.c_str());
}

}  // namespace

HVThread::HVThread() = default;

HVThread::HVThread(const char* name) {
  if (name == nullptr) throw std::logic_error("HVThread: null thread name");
  name_ = name;
}

// A derived class must call StopThread in its own destructor, as WorkerThread does: by now its
// members are gone and ThreadProc no longer reaches its override.
HVThread::~HVThread() { StopThread(); }

bool HVThread::StartThread() {
  if (thread_.joinable()) return false;
  // Must precede the launch, or the signal of an earlier stop would end the new run at once.
  exit_event_.Reset();
  thread_ = std::thread(&HVThread::ThreadEntrance, this);
  return true;
}

bool HVThread::StopThread() {
  if (!thread_.joinable()) return true;
  exit_event_.Set();
  thread_.join();
  thread_ = std::thread();
  return true;
}

bool HVThread::ThreadExists() const { return thread_.joinable(); }

bool HVThread::CheckExitThreadEvent() { return exit_event_.Wait(0); }

void HVThread::InvokeExitThread() { exit_event_.Set(); }

uint64_t HVThread::GetThreadID() const { return std::hash<std::thread::id>{}(thread_.get_id()); }

uint64_t HVThread::CurrentThreadId() {
  return std::hash<std::thread::id>{}(std::this_thread::get_id());
}

void HVThread::SetThreadName(std::thread& thread, const std::string& name) {
  if (thread.joinable()) ApplyHVThreadName(thread.native_handle(), name);
}

void HVThread::SetThreadName(const std::string& name) { ApplyHVThreadName(pthread_self(), name); }

int HVThread::Sleep(uint32_t ms) {
  if (ms == 0) return 0;
  // For 1500 ms this is 1 s and 500000000 ns. An interrupted nanosleep writes back the time left,
  // so the retry sleeps only the rest.
  timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int HVThread::TryYield() { return sched_yield(); }

void HVThread::ThreadEntrance() {
  // Named from inside, so the name is in place before the body runs.
  SetThreadName(name_);
  ThreadProc();
}

}  // namespace thread
}  // namespace hv_utility
