// Runs one function as a work item of a pool (its own one-thread pool unless given one) and
// lets the caller wait for it.
#pragma once

#include <memory>

#include "PThreadPool.h"

class PThreadControlShell : public PThreadWorkItem {
 public:
  PThreadControlShell() = default;
  ~PThreadControlShell();
  PThreadControlShell(const PThreadControlShell&) = delete;
  PThreadControlShell& operator=(const PThreadControlShell&) = delete;

  // Stores the function and its data with a fresh auto-reset completion event.
  void CreateThreadRun(void* (*function)(void*), void* data);
  // The pool to submit to; not owned.
  void SetThreadPool(PThreadPool* pool);
  // Queues the shell, waiting without limit for a free slot.
  void SignalBegin();
  // As WaitForPEvent on the completion event.
  int WaitComplete(int ms);

 private:
  PThreadPool* pool_ = nullptr;
  std::unique_ptr<PThreadPool> own_pool_;
};
