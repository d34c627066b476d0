/*
 * Keeps item pointers in a circular array, where count_ tells full from empty, as read_ equals
 * write_ in both. It takes no lock, so callers must serialize access.
 */
#include "WorkItemQueue.h"

void WorkItemQueue::Initialize(int32_t capacity) {
  FreeQueue();
  slots_.reset(new PThreadWorkItem*[capacity]());
  capacity_ = capacity;
}

bool WorkItemQueue::Push(PThreadWorkItem* item) {
  if (count_ >= capacity_) return false;
  slots_[write_] = item;
  // With capacity 4, index 3 is followed by 0.
  write_ = (write_ + 1) % capacity_;
  ++count_;
  return true;
}

bool WorkItemQueue::Pop(PThreadWorkItem** item) {
  if (count_ <= 0 || item == nullptr) return false;
  *item = slots_[read_];
  slots_[read_] = nullptr;
  read_ = (read_ + 1) % capacity_;
  --count_;
  return true;
}

void WorkItemQueue::FreeQueue() {
  slots_.reset();
  read_ = write_ = count_ = capacity_ = 0;
}
