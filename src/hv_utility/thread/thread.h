// A worker thread that runs one Runnable between Start and Stop.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "hv_utility/thread/runnable.h"

namespace hv_utility {

class Thread {
 public:
  // What the new thread is handed: the owner and the runnable to run.
  struct ThreadInit {
    Thread* thread;
    Runnable* runnable;
  };

  Thread();
  // Stops (runnable's Stop, then join) like Stop.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Stored only; the system thread is not named.
  bool SetName(const std::string& name);
  const std::string& name() const { return name_; }

  // False when the thread is already running or the platform cannot create one (the thread
  // then stays idle); otherwise starts `runnable->Run()` on a new thread.
  bool Start(Runnable* runnable);
  // Calls the runnable's Stop and joins. Harmless on a thread that never started or was stopped.
  // Must not be called from Run itself.
  void Stop();
  // False once Run has returned, even before Stop joins the thread.
  bool IsRunning() const { return running_.load(); }

 private:
  static void ThreadEntry(ThreadInit* init);
  void JoinAndRelease();
  bool AbandonStart(const char* reason);

  std::string name_;
  std::unique_ptr<std::thread> thread_;
  std::unique_ptr<ThreadInit> init_;
  std::mutex mutex_;
  std::atomic<bool> running_{false};
};

}  // namespace hv_utility
