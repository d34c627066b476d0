/*
 * Runs one thread at a time, asks it to stop through flags and joins it, and lets callers wait for
 * a completion flag.
 */
#include "PThreadControl.h"

#include "PThreadDeadline.h"

PThreadControl::~PThreadControl() { CloseThread(); }

int PThreadControl::CreateThreadRun(void* (*function)(void*), void* argument) {
  // A running thread is stopped and joined first, so this call blocks until its function returns.
  if (running) CloseThread();
  exitingFlag = false;
  const int result = pthread_create(&thread, nullptr, function, argument);
  running = result == 0;
  return result;
}

int PThreadControl::CloseThread() {
  if (!running) return 0;
  exitingFlag = true;
  {
    std::lock_guard<std::mutex> lock(stopMutex);
    stopFlag = true;
    stopCondition.notify_all();
  }
  const int result = pthread_join(thread, nullptr);
  {
    // Reset only after the join, so the old thread cannot miss the request and the next one starts
    // clear.
    std::lock_guard<std::mutex> lock(stopMutex);
    stopFlag = false;
  }
  {
    std::lock_guard<std::mutex> lock(doneMutex);
    doneFlag = false;
  }
  exitingFlag = false;
  running = false;
  return result;
}

int PThreadControl::WaitComplete(int ms) {
  if (ms < 0) return -1;
  std::unique_lock<std::mutex> lock(doneMutex);
  const bool done =
      doneCondition.wait_until(lock, PThreadDeadline(ms), [this] { return doneFlag; });
  // Consumes the completion, so the next wait needs a new one.
  doneFlag = false;
  return done ? 0 : 1;
}
