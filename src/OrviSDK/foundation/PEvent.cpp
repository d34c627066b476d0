/*
 * Builds events from a flag, a mutex and a condition variable. The flag remembers a signal, so one
 * set before the wait begins is not lost; two sets without a wait between them count as one.
 */
#include "PEvent.h"

#include <chrono>

#include "PThreadDeadline.h"

PEvent* CreatePEvent(bool manual_reset, bool initially_signalled) {
  auto* event = new PEvent;
  event->manualReset = manual_reset;
  event->signalled = initially_signalled;
  return event;
}

void ClosePEvent(PEvent* event) { delete event; }

void SetPEvent(PEvent* event) {
  if (event == nullptr) return;
  std::lock_guard<std::mutex> lock(event->mutex);
  event->signalled = true;
  if (event->manualReset) {
    event->condition.notify_all();
  } else {
    event->condition.notify_one();
  }
}

void ResetPEvent(PEvent* event) {
  if (event == nullptr) return;
  std::lock_guard<std::mutex> lock(event->mutex);
  event->signalled = false;
}

int WaitForPEvent(PEvent* event, int ms) {
  if (event == nullptr || ms < -1) return -1;
  std::unique_lock<std::mutex> lock(event->mutex);
  // Checked again on each wake, so a spurious wake does not end the wait.
  const auto is_signalled = [event] { return event->signalled; };
  if (ms == -1) {
    event->condition.wait(lock, is_signalled);
  } else if (!event->condition.wait_until(lock, PThreadDeadline(ms), is_signalled)) {
    return 1;
  }
  // Cleared while the lock is still held, so one signal releases a single waiter.
  if (!event->manualReset) event->signalled = false;
  return 0;
}

int WaitForSingleObject(PEvent* event, int ms) { return WaitForPEvent(event, ms); }
