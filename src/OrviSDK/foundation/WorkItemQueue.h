// A fixed-size ring of work items, oldest first.
#pragma once

#include <cstdint>
#include <memory>

struct PThreadWorkItem;

class WorkItemQueue {
 public:
  WorkItemQueue() = default;
  ~WorkItemQueue() = default;
  WorkItemQueue(const WorkItemQueue&) = delete;
  WorkItemQueue& operator=(const WorkItemQueue&) = delete;

  // Replaces any old ring with `capacity` empty slots; a negative capacity raises
  // std::bad_array_new_length.
  void Initialize(int32_t capacity);
  // False when full.
  bool Push(PThreadWorkItem* item);
  // False when empty.
  bool Pop(PThreadWorkItem** item);
  void FreeQueue();

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }

 private:
  int32_t read_ = 0;
  int32_t write_ = 0;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  std::unique_ptr<PThreadWorkItem*[]> slots_;
};
