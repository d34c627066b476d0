// One engine's own thread and the calls waiting for it. The face libraries are
// not safe for concurrent calls on one handle, and they run their networks on
// thread teams of the runtime that belong to the calling thread: calls arriving
// from changing threads would each wake a team of their own, which then sleeps
// between the layers of a network; on the engine's own thread the one team
// stays warm. A call waits here, not on a thread of the server, so a busy or
// hung engine holds back only its own calls.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "utils/error/error.h"

namespace marlo {

class EngineThread {
 public:
  // At most `max_waiting` calls wait at once; the thread starts with the
  // first call.
  explicit EngineThread(size_t max_waiting);
  // Runs the calls still waiting, then ends the thread.
  ~EngineThread();
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

  // Queues the call, which must not throw. Fails, without running it, when
  // the queue is full or the thread cannot be started.
  Error Post(std::function<void()> call);

  // On the thread itself: the call that runs now goes on later, behind the
  // calls waiting. It held a place already, so the queue's bound does not
  // apply.
  void Requeue(std::function<void()> call);

  // True when calls wait behind the one that runs.
  bool Busy();

  // True on the thread itself.
  bool IsCurrent() const;

 private:
  void Serve();

  const size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> calls_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace marlo
