/*
 * Keeps a count under one mutex: each live pass adds one, and the pass that brings it to zero
 * wakes the waiters.
 */
#include "EngineCallbackGate.h"

EngineCallbackGate::Pass::Pass(EngineCallbackGate& gate) : gate_(gate) {
  std::lock_guard<std::mutex> lock(gate_.mutex_);
  ++gate_.running_;
}

EngineCallbackGate::Pass::~Pass() {
  std::lock_guard<std::mutex> lock(gate_.mutex_);
  if (--gate_.running_ == 0) gate_.idle_.notify_all();
}

void EngineCallbackGate::WaitUntilIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}
