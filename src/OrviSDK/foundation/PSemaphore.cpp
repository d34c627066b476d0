/*
 * Builds a counting semaphore from a counter, a mutex and a condition variable. Creation, release
 * and wait together keep the count within 0..maximum.
 */
#include "PSemaphore.h"

#include "PThreadDeadline.h"

PSemaphore* CreateSemaphore(void* /*attributes*/, int64_t initial_count, int64_t maximum,
                            const char* /*name*/) {
  if (maximum < 1 || initial_count < 0 || initial_count > maximum) return nullptr;
  auto* semaphore = new PSemaphore;
  semaphore->count = initial_count;
  semaphore->maximum = maximum;
  return semaphore;
}

void CloseHandle(PSemaphore* semaphore) { delete semaphore; }

bool ReleaseSemaphore(PSemaphore* semaphore, int64_t n, int64_t* /*previous_count*/) {
  if (semaphore == nullptr || n < 0) return false;
  std::lock_guard<std::mutex> lock(semaphore->mutex);
  const int64_t room = semaphore->maximum - semaphore->count;
  // Comparing with the room avoids overflow in count + n. With maximum 10 and count 8, releasing 5
  // gives 10 and releasing 1 gives 9.
  semaphore->count = n >= room ? semaphore->maximum : semaphore->count + n;
  // Several waiters may now succeed; those that find the count at 0 again go on waiting.
  semaphore->condition.notify_all();
  return true;
}

int WaitForPSemaphore(PSemaphore* semaphore, int ms) {
  if (semaphore == nullptr || ms < -1) return -1;
  std::unique_lock<std::mutex> lock(semaphore->mutex);
  const auto available = [semaphore] { return semaphore->count > 0; };
  if (ms == -1) {
    semaphore->condition.wait(lock, available);
  } else if (!semaphore->condition.wait_until(lock, PThreadDeadline(ms), available)) {
    return 1;
  }
  --semaphore->count;
  return 0;
}
