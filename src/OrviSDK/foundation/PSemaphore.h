// Counting semaphores of the POSIX thread pool layer, with Windows-style names.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

struct PSemaphore {
  int64_t count = 0;
  int64_t maximum = 0;
  std::condition_variable condition;
  std::mutex mutex;
};

// Attributes and name are ignored. Null for a maximum below 1 or a count outside 0..maximum.
PSemaphore* CreateSemaphore(void* attributes, int64_t initial_count, int64_t maximum,
                            const char* name);
// A null semaphore is ignored.
void CloseHandle(PSemaphore* semaphore);
// count = min(maximum, count + n) and every waiter wakes; `previous_count` is not written. False
// for a null semaphore or a negative n.
bool ReleaseSemaphore(PSemaphore* semaphore, int64_t n, int64_t* previous_count);
// 0 after taking one from the count, 1 when `ms` ran out, -1 on failure (a null semaphore, or a
// negative time other than -1, which waits without limit).
int WaitForPSemaphore(PSemaphore* semaphore, int ms);
