// Implements the counting of the object model for a class with one to four interfaces.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "OrviSDK/BaseObject.h"

namespace BaseObject {

// The object has one view per interface, in the order given, and one count shared by all views.
// The count starts at 0: the creator takes the first reference.
template <class First, class... Rest>
class RefCountedObject : public First, public Rest... {
  static_assert(sizeof...(Rest) <= 3, "an object has at most four interfaces");

 public:
  uint32_t AddRef() const override { return count_.fetch_add(1, std::memory_order_acq_rel) + 1; }

  uint32_t Release() const override {
    const uint32_t before = count_.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1) delete this;
    return before - 1;
  }

  bool QueryInterface(const uint32_t& id, void** out) override {
    if (id != 0 || out == nullptr) return false;
    *out = static_cast<IRefCountedObject*>(static_cast<First*>(this));
    AddRef();
    return true;
  }

 protected:
  RefCountedObject() = default;
  ~RefCountedObject() override = default;

  // For the QueryInterface of a concrete class: hands out `view` with one reference.
  template <class View>
  bool HandOut(View* view, void** out) {
    if (out == nullptr) return false;
    *out = view;
    AddRef();
    return true;
  }

 private:
  mutable std::atomic<uint32_t> count_{0};
};

// The usual static CreateInstance: a new object, without throwing, whose first reference goes
// to the caller through `out`. False, with `*out` untouched, for a null out or no memory.
template <class Object, class Interface, class... Args>
bool CreateRefCounted(Interface** out, Args&&... args) {
  if (out == nullptr) return false;
  Object* object = nullptr;
  try {
    object = new Object(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return false;
  }
  object->AddRef();
  *out = object;
  return true;
}

}  // namespace BaseObject
