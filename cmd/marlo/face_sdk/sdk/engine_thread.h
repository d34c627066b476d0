// One engine's own thread and the calls waiting for it. The face libraries are
// not safe for concurrent calls on one handle, and they run their networks on
// thread teams of the runtime that belong to the calling thread: calls arriving
// from changing threads would each wake a team of their own, which then sleeps
// between the layers of a network; on the engine's own thread the one team
// stays warm. A call waits here, not on a thread of the server, so a busy or
// hung engine holds back only its own calls.
//
// The waiting calls are served client by client in turn, each client's in
// the order they came: a client that sends many calls at once waits behind
// the single calls of others, and a client alone runs straight through.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "utils/error/error.h"

namespace marlo {

class EngineThread {
 public:
  // At most `max_waiting` calls wait at once; the thread starts with the
  // first call.
  explicit EngineThread(size_t max_waiting);
  // Stop().
  ~EngineThread();
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

  // Queues the call of `client`, which must not throw. Fails, without running
  // it, when the queue is full, the thread cannot be started or has stopped.
  Error Post(uint64_t client, std::function<void()> call);

  // On the thread itself: the call that runs now goes on later, behind the
  // calls its client has waiting, once the other clients waiting have had
  // their turn. It held a place already, so the queue's bound does not
  // apply.
  void Requeue(uint64_t client, std::function<void()> call);

  // True when calls wait behind the one that runs.
  bool Busy();

  // True on the thread itself.
  bool IsCurrent() const;

  // Runs the calls still waiting, then ends the thread; calls posted later
  // are refused.
  void Stop();

 private:
  void Serve();
  // With `mutex_` held: queues the call; the client gets a turn unless it
  // has one, or its call runs now.
  void Queue(uint64_t client, std::function<void()> call);

  const size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable queued_;
  // Each client's waiting calls, and the clients in the order of their turns.
  std::unordered_map<uint64_t, std::deque<std::function<void()>>> waiting_;
  std::deque<uint64_t> turns_;
  size_t count_ = 0;
  // The client whose call runs: it takes its next turn after the call.
  bool running_ = false;
  uint64_t running_client_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace marlo
