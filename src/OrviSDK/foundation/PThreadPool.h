// A fixed pool of threads that run queued work items, on POSIX threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "PEvent.h"
#include "PSemaphore.h"
#include "WorkItemQueue.h"

// Owned by whoever queues it; it must live until its function has run.
struct PThreadWorkItem {
  void* userData = nullptr;
  void* (*function)(void*) = nullptr;
  // Set once the function has returned; may be null.
  PEvent* completeEvent = nullptr;
};

class PThreadPool {
 public:
  PThreadPool() = default;
  ~PThreadPool();
  PThreadPool(const PThreadPool&) = delete;
  PThreadPool& operator=(const PThreadPool&) = delete;

  // Replaces any running pool. threads <= 0: the hardware's thread count (1 when it reports
  // none); capacity <= 0: twice the thread count. A thread the platform cannot create raises
  // std::system_error, with the pool left empty.
  void CreateThread(int32_t threads, int32_t capacity);
  // Waits up to `ms` (-1: no limit) for a free slot; false when none came or no pool runs.
  bool AddWorkItem(PThreadWorkItem* item, int ms);
  // Takes the oldest item, waiting without limit for one to be queued.
  bool GetWorkItem(PThreadWorkItem** item);
  // Stops and joins the threads; items still queued are not run.
  void FreeThread();

  int32_t ThreadCount() const { return thread_count_; }
  int32_t Capacity() const { return capacity_; }

 private:
  static void ThreadProcess(PThreadPool* pool);
  bool TakeOldest(PThreadWorkItem** item);

  int32_t thread_count_ = 0;
  int32_t capacity_ = 0;
  PSemaphore* work_available_ = nullptr;
  PSemaphore* free_slots_ = nullptr;
  WorkItemQueue ring_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  std::mutex mutex_;
};
