// Counts the engine callbacks running into one object. Whoever is about to let go of what the
// callbacks use (the engine objects they read, the images of a finished request) waits here
// until none is left, so nothing is freed under a callback that still uses it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class EngineCallbackGate {
 public:
  // Held by a callback for as long as it runs.
  class Pass {
   public:
    explicit Pass(EngineCallbackGate& gate);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    EngineCallbackGate& gate_;
  };

  EngineCallbackGate() = default;
  EngineCallbackGate(const EngineCallbackGate&) = delete;
  EngineCallbackGate& operator=(const EngineCallbackGate&) = delete;

  // Returns once no callback holds a pass. The caller must hold no lock a callback takes.
  void WaitUntilIdle();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  uint32_t running_ = 0;
};
