// One thread running a caller's function, with a stop request and a done signal that the
// function itself observes and raises through the public state below.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

class PThreadControl {
 public:
  PThreadControl() = default;
  virtual ~PThreadControl();
  PThreadControl(const PThreadControl&) = delete;
  PThreadControl& operator=(const PThreadControl&) = delete;

  // Stops a running thread first; 0 or the platform's error number.
  int CreateThreadRun(void* (*function)(void*), void* argument);
  // Raises the stop request and joins: 0 without a thread, else the join's result.
  int CloseThread();
  // Waits up to `ms` (not negative) for the function to raise the done flag, then clears it:
  // 0 when it was raised, 1 when the time ran out, -1 for a negative time.
  int WaitComplete(int ms);

  // The function waits on stopCondition under stopMutex until stopFlag is set, and raises
  // doneFlag under doneMutex, then notifies doneCondition.
  std::condition_variable stopCondition;
  std::condition_variable doneCondition;
  bool stopFlag = false;
  std::mutex stopMutex;
  std::mutex doneMutex;
  bool doneFlag = false;
  std::atomic<bool> exitingFlag{false};
  pthread_t thread{};
  bool running = false;
};
