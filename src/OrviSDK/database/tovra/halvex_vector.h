// Growable array of the halvex value library, storage from MemAlloc.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

#include "tovra/logger.h"
#include "tovra/mem_functions.h"

namespace halvex {

// Slots below count_ hold constructed elements and the rest up to capacity_ is raw memory, so
// elements are constructed and destroyed explicitly. A vector can be moved into a new one but not
// copied or assigned.
template <class T>
class Vector {
 public:
  Vector() = default;
  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;
  // Takes over the storage without touching the elements; the source is emptied so that its
  // destructor does not free the same block.
  Vector(Vector&& other) noexcept
      : capacity_(other.capacity_), count_(other.count_), items_(other.items_) {
    other.capacity_ = 0;
    other.count_ = 0;
    other.items_ = nullptr;
  }
  virtual ~Vector() {
    for (uint64_t i = 0; i < count_; ++i) items_[i].~T();
    MemFree(items_);
  }

  uint64_t Size() const { return count_; }
  uint64_t Capacity() const { return capacity_; }

  // Room for n elements: capacity max(2n, 16).
  void Reserve(uint64_t n) {
    // Never shrinks. Growing moves the elements to a new block, so pointers and references to them
    // end here. Adding a 17th element to a full 16 asks for 17 and gets room for 34.
    if (n <= capacity_ && items_ != nullptr) return;
    if (items_ != nullptr && capacity_ == 0) {
      Log("ERROR", "Resize", 340, "m_capacity != 0 is false.", kCoreLogFormat);
    }
    if (items_ == nullptr && capacity_ != 0) {
      Log("ERROR", "Resize", 345, "m_capacity == 0 is false.", kCoreLogFormat);
    }
    const uint64_t capacity = n * 2 > 16 ? n * 2 : 16;
    T* grown = static_cast<T*>(MemAlloc(capacity * sizeof(T)));
    // Storage and count stay as they were; PushBack then finds no free slot, logs and leaves the
    // item out.
    if (grown == nullptr) return;
    // Moved element by element: T need not be trivially relocatable.
    for (uint64_t i = 0; i < count_; ++i) {
      new (&grown[i]) T(std::move(items_[i]));
      items_[i].~T();
    }
    MemFree(items_);
    items_ = grown;
    capacity_ = capacity;
  }

  void PushBack(const T& item) {
    if (count_ + 1 > capacity_) Reserve(count_ + 1);
    if (items_ == nullptr || count_ >= capacity_) {
      Log("ERROR", "Construct", 396, "ptr is null and return.", kCoreLogFormat);
      return;
    }
    new (&items_[count_]) T(item);
    ++count_;
  }

  // An index at or past the count is logged and refused with std::out_of_range.
  T& operator[](uint64_t pos) { return items_[CheckedPos(pos)]; }
  const T& operator[](uint64_t pos) const { return items_[CheckedPos(pos)]; }

 private:
  // Checks against count_ rather than capacity_, since slots past the count hold no object.
  uint64_t CheckedPos(uint64_t pos) const {
    if (pos >= count_) {
      Log("ERROR", "At", 76, "pos < Size() is false.", kCoreLogFormat);
      throw std::out_of_range("pos < Size() is false.");
    }
    return pos;
  }

  uint64_t capacity_ = 0;
  uint64_t count_ = 0;
  T* items_ = nullptr;
};

}  // namespace halvex
