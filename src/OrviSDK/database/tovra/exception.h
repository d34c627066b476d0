// The exception family of the halvex value library. It does not derive from std::exception;
// callers catch it on its own.
#pragma once

#include <cstdint>

#include "tovra/halvex_string.h"
#include "tovra/halvex_vector.h"

namespace halvex {

class Stack {
 public:
  Stack() : line_(0) {}
  Stack(const String& file, const String& function, int32_t line)
      : file_(file), function_(function), line_(line) {}
  Stack(const Stack& other) = default;
  Stack& operator=(const Stack& other) = default;
  virtual ~Stack() = default;

  const String& File() const { return file_; }
  const String& Function() const { return function_; }
  int32_t Line() const { return line_; }

 private:
  String file_;
  String function_;
  int32_t line_;
};

// Owns its frame vector through a raw pointer, which is why the copy constructor, assignment and
// destructor are written by hand.
class Exception {
 public:
  Exception();
  explicit Exception(const String& message);
  Exception(const String& message, const Stack& stack);
  Exception(const Exception& other);
  Exception(const Exception& other, const Stack& stack);
  Exception& operator=(const Exception& other);
  virtual ~Exception();

  virtual String GetStackTrace() const;
  virtual String Message() const;
  virtual void PrintStackTrace() const;

 protected:
  // Appends to frames_ without clearing it, so callers pass in an object whose vector is freshly
  // made and empty.
  void CopyFrames(const Exception& other);

 private:
  String message_;
  Vector<Stack>* frames_;
};

// The defaulted copy operations are enough here: the class adds no fields, and Exception's own
// versions duplicate the frames.
class BadCast : public Exception {
 public:
  BadCast() = default;
  BadCast(const String& target, const String& source);
  BadCast(const BadCast& other) = default;
  BadCast& operator=(const BadCast& other) = default;
};

}  // namespace halvex
