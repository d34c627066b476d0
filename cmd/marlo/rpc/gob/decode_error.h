// The error raised while reading the record stream.
#pragma once

#include <stdexcept>
#include <string>

namespace rpc::gob {

// `breaks_stream` tells whether the stream can still be read after the
// failing message: a bad value leaves the type tables intact, while a bad type
// definition or broken framing does not.
class DecodeError : public std::runtime_error {
 public:
  DecodeError(const std::string& text, bool breaks_stream)
      : std::runtime_error(text), breaks_stream_(breaks_stream) {}

  bool breaks_stream() const { return breaks_stream_; }

 private:
  bool breaks_stream_;
};

[[noreturn]] inline void ThrowValueError(const std::string& text) {
  throw DecodeError("gob: " + text, false);
}

[[noreturn]] inline void ThrowStreamError(const std::string& text) {
  throw DecodeError("gob: " + text, true);
}

}  // namespace rpc::gob
