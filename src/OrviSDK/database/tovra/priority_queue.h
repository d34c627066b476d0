// The neighbour queue a seeker hands out: a max-heap, farthest neighbour on top.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tovra/neighbor.h"

namespace halvex {

template <class T, class Compare>
class PriorityQueue {
 public:
  virtual ~PriorityQueue() = default;
  virtual bool Empty() const = 0;
  virtual void Pop() = 0;
  virtual void Push(const T& item) = 0;
  virtual void Push(T&& item) = 0;
  virtual size_t Size() const = 0;
  virtual const T& Top() const = 0;
};

template <class T = tovra::SpNeighbor, class Compare = tovra::CompareSpNeighbor>
class StandardPriorityQueue : public PriorityQueue<T, Compare> {
 public:
  bool Empty() const override { return heap_.empty(); }
  // Top and Pop of an empty queue are refused rather than reading past the array.
  void Pop() override {
    if (heap_.empty()) throw std::out_of_range("Pop of an empty queue");
    std::pop_heap(heap_.begin(), heap_.end(), Compare());
    heap_.pop_back();
  }
  void Push(const T& item) override {
    heap_.push_back(item);
    std::push_heap(heap_.begin(), heap_.end(), Compare());
  }
  void Push(T&& item) override { Push(static_cast<const T&>(item)); }
  size_t Size() const override { return heap_.size(); }
  const T& Top() const override {
    if (heap_.empty()) throw std::out_of_range("Top of an empty queue");
    return heap_.front();
  }

 private:
  std::vector<T> heap_;
};

namespace tovra {
using NeighborQueue = PriorityQueue<SpNeighbor, CompareSpNeighbor>;
using SpNeighborQueue = SharedPtr<NeighborQueue>;
}  // namespace tovra

}  // namespace halvex
