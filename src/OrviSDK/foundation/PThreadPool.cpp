/*
 * Passes queued items to worker threads through a ring guarded by mutex_. AddWorkItem takes a
 * count from free_slots_ and adds one to work_available_; a consumer does the reverse.
 * CreateThread sets both up before items can be queued.
 */
#include "PThreadPool.h"

PThreadPool::~PThreadPool() { FreeThread(); }

void PThreadPool::CreateThread(int32_t threads, int32_t capacity) {
  FreeThread();
  if (threads <= 0) threads = static_cast<int32_t>(std::thread::hardware_concurrency());
  if (threads <= 0) threads = 1;
  // With 8 hardware threads, CreateThread(0, 0) gives 8 threads and 16 slots.
  if (capacity <= 0) capacity = 2 * threads;
  thread_count_ = threads;
  capacity_ = capacity;
  work_available_ = ::CreateSemaphore(nullptr, 0, capacity, nullptr);
  free_slots_ = ::CreateSemaphore(nullptr, capacity, capacity, nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ring_.Initialize(capacity);
  }
  try {
    for (int32_t i = 0; i < threads; ++i) threads_.emplace_back(&PThreadPool::ThreadProcess, this);
  } catch (...) {
    FreeThread();
    throw;
  }
}

bool PThreadPool::AddWorkItem(PThreadWorkItem* item, int ms) {
  if (item == nullptr || free_slots_ == nullptr) return false;
  // Waits before locking mutex_, so a full ring does not keep workers from taking items.
  if (WaitForPSemaphore(free_slots_, ms) != 0) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ring_.Push(item)) {
      ReleaseSemaphore(free_slots_, 1, nullptr);
      return false;
    }
  }
  // Released after the push, so a woken worker finds the item in the ring.
  ReleaseSemaphore(work_available_, 1, nullptr);
  return true;
}

bool PThreadPool::GetWorkItem(PThreadWorkItem** item) {
  if (item == nullptr || work_available_ == nullptr) return false;
  WaitForPSemaphore(work_available_, -1);
  return TakeOldest(item);
}

bool PThreadPool::TakeOldest(PThreadWorkItem** item) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ring_.Pop(item)) return false;
  }
  ReleaseSemaphore(free_slots_, 1, nullptr);
  return true;
}

void PThreadPool::ThreadProcess(PThreadPool* pool) {
  while (!pool->stop_.load()) {
    WaitForPSemaphore(pool->work_available_, -1);
    PThreadWorkItem* item = nullptr;
    // A stop wake-up brings no item of its own: an empty ring leads back to the stop_ test.
    if (!pool->TakeOldest(&item)) continue;
    if (item->function != nullptr) item->function(item->userData);
    SetPEvent(item->completeEvent);
  }
  // The work count is capped at the capacity, which may be below the thread count: each thread
  // that leaves hands the stop wake-up on, so none is left waiting.
  ReleaseSemaphore(pool->work_available_, 1, nullptr);
}

void PThreadPool::FreeThread() {
  if (!threads_.empty()) {
    // Set before the wake-ups, so that a woken worker sees it; the joins come before the
    // semaphores are closed because workers still use them.
    stop_ = true;
    ReleaseSemaphore(work_available_, static_cast<int64_t>(threads_.size()), nullptr);
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    stop_ = false;
  }
  CloseHandle(work_available_);
  CloseHandle(free_slots_);
  work_available_ = nullptr;
  free_slots_ = nullptr;
}
