// The calls that a client's handler makes into the object whose handler it is. That object's
// Finalize holds the API lock and waits for every handler that runs (and its own threads may
// hold another lock while they wait for them), so a handler's call that waits for such a lock
// meanwhile, or that finalizes (or sets up again) the object itself, would wait for ever: such
// calls answer at once instead, and the object finalizes as usual.
#pragma once

#include <atomic>
#include <mutex>

class HandlerCalls {
 public:
  // Marks the calling thread as running a handler of `calls`' object while it lives. Scopes of
  // several objects nest, as handlers of one object may call another.
  class Scope {
   public:
    explicit Scope(const HandlerCalls& calls);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    friend class HandlerCalls;
    const HandlerCalls* const calls_;
    const Scope* const outer_;
  };

  // Marks, while it lives, code that holds a lock a handler's call may take and waits for the
  // handlers (Finalize under the API lock); made once the lock is held.
  class Waiting {
   public:
    explicit Waiting(HandlerCalls& calls);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    HandlerCalls& calls_;
  };

  // Whether the calling thread runs a handler of this object.
  bool InHandler() const;
  // Takes `mutex` for a public call, waiting for its holder as usual; on a handler's thread only
  // as long as nothing waits for the handlers (see Waiting), and a second at most, else the lock
  // answers not taken.
  std::unique_lock<std::recursive_mutex> Lock(std::recursive_mutex& mutex) const;

 private:
  std::atomic<int> waiting_{0};
};
