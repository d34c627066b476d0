// The counter under every shared halvex::String buffer and halvex::SharedPtr.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace halvex {

class AtomicCounter {
 public:
  AtomicCounter() : count_(1) {}
  explicit AtomicCounter(int value) : count_(value) {}
  AtomicCounter(const AtomicCounter& other) : count_(other.Count()) {}
  AtomicCounter& operator=(const AtomicCounter& other) {
    count_.store(other.Count());
    return *this;
  }
  AtomicCounter& operator=(int value) {
    count_.store(value);
    return *this;
  }

  int32_t Count() const { return count_.load(); }
  operator int() const { return Count(); }
  bool operator!() const { return Count() == 0; }

  // Each returns the count its own step produced, so exactly one releaser sees 0.
  int32_t Add() { return count_.fetch_add(1) + 1; }
  int32_t Release() { return count_.fetch_sub(1) - 1; }

  int32_t operator++() { return Add(); }
  int32_t operator--() { return Release(); }
  int32_t operator++(int) { return count_.fetch_add(1); }
  int32_t operator--(int) { return count_.fetch_sub(1); }

  static void* operator new(size_t size);
  static void operator delete(void* block);

 private:
  std::atomic<int32_t> count_;
};

}  // namespace halvex
