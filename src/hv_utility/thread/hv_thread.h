// A base class that owns one long-lived platform thread, its exit event and its name.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "hv_utility/thread/hv_event.h"

namespace hv_utility {
namespace thread {

class HVThread {
 public:
  HVThread();
  // A null name is a usage error (std::logic_error).
  explicit HVThread(const char* name);
  // Signals the exit event and joins a held thread. A derived class whose ThreadProc uses its own
  // members stops the thread in its own destructor.
  virtual ~HVThread();
  HVThread(const HVThread&) = delete;
  HVThread& operator=(const HVThread&) = delete;

  // Clears the exit event and runs ThreadProc on a new thread, named after the object when it has
  // a name. False, with the held thread left running, when the object still holds one. A thread
  // the platform cannot create raises std::system_error.
  bool StartThread();
  // Signals the exit event and joins; true at once when no thread is held.
  bool StopThread();
  bool ThreadExists() const;
  // Looks at the exit event without waiting; it stays signalled until the next StartThread.
  bool CheckExitThreadEvent();
  // Signals the exit event without joining; may come from any thread.
  void InvokeExitThread();

  // std::hash of the held thread's id; CurrentThreadId gives the same value on that thread.
  uint64_t GetThreadID() const;
  static uint64_t CurrentThreadId();

  // Names of more than 15 characters are not applied (the platform's limit); nothing reports it.
  static void SetThreadName(std::thread& thread, const std::string& name);
  static void SetThreadName(const std::string& name);

  // Sleeps `ms`, resuming after signals; 0 or the error number.
  static int Sleep(uint32_t ms);
  static int TryYield();

 protected:
  // The thread's body: returns once CheckExitThreadEvent reports the exit event.
  virtual void ThreadProc() = 0;

 private:
  void ThreadEntrance();

  HVEvent exit_event_{true, false};
  std::thread thread_;
  std::string name_;
};

}  // namespace thread
}  // namespace hv_utility
