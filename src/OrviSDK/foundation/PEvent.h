// Events of the POSIX thread pool layer, with Windows-style wait results.
#pragma once

#include <condition_variable>
#include <mutex>

struct PEvent {
  bool signalled = false;
  bool manualReset = false;
  std::condition_variable condition;
  std::mutex mutex;
};

PEvent* CreatePEvent(bool manual_reset, bool initially_signalled);
// A null event is ignored.
void ClosePEvent(PEvent* event);
// Wakes every waiter of a manual-reset event, one waiter of an auto-reset event.
void SetPEvent(PEvent* event);
void ResetPEvent(PEvent* event);
// 0 when signalled (an auto-reset event is then cleared), 1 when `ms` ran out, -1 on failure
// (a null event, or a negative time other than -1, which waits without limit).
int WaitForPEvent(PEvent* event, int ms);
int WaitForSingleObject(PEvent* event, int ms);
