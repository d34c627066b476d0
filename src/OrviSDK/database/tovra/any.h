// Type-tagged value holder of the halvex value library, with its exact-type cast.
#pragma once

#include <typeinfo>

#include "tovra/exception.h"

namespace halvex {

class Any {
 public:
  class Holder {
   public:
    virtual ~Holder() = default;
    virtual Holder* Clone() const = 0;
    virtual const std::type_info& Type() const = 0;
  };

  template <class T>
  class HolderImp : public Holder {
   public:
    explicit HolderImp(const T& value) : value_(value) {}
    Holder* Clone() const override { return new HolderImp(value_); }
    const std::type_info& Type() const override { return typeid(T); }
    T value_;
  };

  Any() : holder_(nullptr) {}
  template <class T>
  Any(const T& value) : holder_(new HolderImp<T>(value)) {}  // NOLINT: values convert freely
  Any(const Any& other) : holder_(other.holder_ != nullptr ? other.holder_->Clone() : nullptr) {}
  Any& operator=(const Any& other) {
    if (this != &other) {
      Holder* copy = other.holder_ != nullptr ? other.holder_->Clone() : nullptr;
      delete holder_;
      holder_ = copy;
    }
    return *this;
  }
  ~Any() { delete holder_; }

  bool IsEmpty() const { return holder_ == nullptr; }
  const std::type_info& Type() const { return holder_ != nullptr ? holder_->Type() : typeid(void); }

  template <class T>
  friend T* AnyCast(Any* any);

 private:
  Holder* holder_;
};

// The held value when `any` holds exactly T; BadCast otherwise ("nullptr" for a null `any`).
template <class T>
T* AnyCast(Any* any) {
  if (any == nullptr) throw BadCast(typeid(T).name(), "nullptr");
  if (any->Type() != typeid(T)) throw BadCast(typeid(T).name(), any->Type().name());
  return &static_cast<Any::HolderImp<T>*>(any->holder_)->value_;
}

template <class T>
const T* AnyCast(const Any* any) {
  return AnyCast<T>(const_cast<Any*>(any));
}

}  // namespace halvex
