// Reference-counted pointer of the halvex value library. Unlike std::shared_ptr, an empty
// pointer still owns a counter, and Reset always starts a new one.
#pragma once

#include <utility>

#include "tovra/atomic_counter.h"

namespace halvex {

template <class T>
struct Deleter {
  void operator()(T* object) const { delete object; }
};

template <class T, class D = Deleter<T>, class C = AtomicCounter>
class SharedPtr {
 public:
  SharedPtr() : counter_(new C(1)), object_(nullptr) {}
  explicit SharedPtr(T* object) : counter_(new C(1)), object_(object) {}
  SharedPtr(const SharedPtr& other) : counter_(other.counter_), object_(other.object_) {
    if (counter_ != nullptr) counter_->Add();
  }
  SharedPtr& operator=(const SharedPtr& other) {
    if (this != &other && counter_ != other.counter_) {
      SharedPtr copy(other);
      Swap(copy);
    }
    return *this;
  }
  ~SharedPtr() { Release(); }

  void Reset(T* object = nullptr) {
    if (object != nullptr && object == object_) return;
    SharedPtr fresh(object);
    Swap(fresh);
  }
  // Drops this pointer's share; the last share destroys the object.
  void Release() {
    if (counter_ != nullptr && counter_->Release() == 0) {
      D()(object_);
      delete counter_;
    }
    counter_ = nullptr;
    object_ = nullptr;
  }

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool operator!() const { return object_ == nullptr; }
  int UseCount() const { return counter_ != nullptr ? counter_->Count() : 0; }

 private:
  void Swap(SharedPtr& other) {
    std::swap(counter_, other.counter_);
    std::swap(object_, other.object_);
  }

  C* counter_;
  T* object_;
};

}  // namespace halvex
