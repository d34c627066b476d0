// The body of an hv_utility::Thread.
#pragma once

namespace hv_utility {

class Runnable {
 public:
  virtual ~Runnable() = default;
  // The thread's work; returns when it is over.
  virtual void Run() = 0;
  // Asks Run to return soon. Called from the stopping thread while Run is still going, so it
  // must not block: set a flag, perhaps wake a wait.
  virtual void Stop() = 0;
};

}  // namespace hv_utility
