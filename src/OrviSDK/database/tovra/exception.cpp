/*
 * Carries a message together with a separately allocated list of stack frames, which GetStackTrace
 * renders as text and PrintStackTrace logs. Constructors always allocate the list, even if it
 * stays empty, so the other methods dereference it without a null test.
 */
#include "tovra/exception.h"

#include "tovra/logger.h"

namespace halvex {

Exception::Exception() : Exception(String("An Exception has been occurred")) {}

Exception::Exception(const String& message) : message_(message), frames_(new Vector<Stack>()) {}

Exception::Exception(const String& message, const Stack&) : Exception(message) {}

// Takes the text through the virtual Message(), so an override in `other` decides what is copied.
// The frames go into a new vector because each object deletes its own.
Exception::Exception(const Exception& other)
    : message_(other.Message()), frames_(new Vector<Stack>()) {
  CopyFrames(other);
}

Exception::Exception(const Exception& other, const Stack&) : Exception(other) {}

Exception& Exception::operator=(const Exception& other) {
  // Without this test, self-assignment would delete the very frames that CopyFrames is about to
  // read.
  if (this == &other) return *this;
  message_ = other.Message();
  delete frames_;
  frames_ = new Vector<Stack>();
  CopyFrames(other);
  return *this;
}

Exception::~Exception() { delete frames_; }

void Exception::CopyFrames(const Exception& other) {
  const uint64_t n = other.frames_->Size();
  if (n == 0) return;
  frames_->Reserve(n);
  for (uint64_t i = 0; i < n; ++i) frames_->PushBack((*other.frames_)[i]);
}

String Exception::GetStackTrace() const {
  String trace = String("\n") + Message() + "\n";
  if (frames_->Size() == 0) return trace += "Stack is not found.";
  for (uint64_t i = 0; i < frames_->Size(); ++i) {
    const Stack& frame = (*frames_)[i];
    trace += frame.File() + ":" + String(frame.Line()) + " [" + frame.Function() + "]\n";
  }
  return trace;
}

String Exception::Message() const { return message_; }

void Exception::PrintStackTrace() const {
  const String text = String("An exception has been occurred as follows:") + GetStackTrace();
  Log("ERROR", "PrintStackTrace", 67, text.CStr(), kCoreLogFormat);
}

BadCast::BadCast(const String& target, const String& source)
    : Exception(String("Failed to cast to <") + target + "> from <" + source + ">.") {}

}  // namespace halvex
