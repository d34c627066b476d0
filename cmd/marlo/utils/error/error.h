// Errors as values: a text, optionally wrapping the error it was made from,
// so that callers can look through a chain for a particular kind of error.
#pragma once

#include <memory>
#include <string>

namespace marlo {

class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  virtual std::string Text() const = 0;
  // The error this one wraps, or null.
  virtual std::shared_ptr<const ErrorValue> Unwrap() const { return nullptr; }
};

// Null means success.
using Error = std::shared_ptr<const ErrorValue>;

// A plain error with a fixed text.
Error NewError(std::string text);

// The chain link "context: inner text", wrapping `inner`.
Error WrapError(std::string context, Error inner);

// Walks the chain from `error` inwards and returns the first error of type T.
template <typename T>
std::shared_ptr<const T> FindError(Error error) {
  for (; error; error = error->Unwrap()) {
    if (auto found = std::dynamic_pointer_cast<const T>(error)) return found;
  }
  return nullptr;
}

}  // namespace marlo
