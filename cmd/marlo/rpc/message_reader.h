// Splits a byte stream into length-prefixed messages, refusing any message
// longer than a fixed bound before reading it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace rpc {

// Reads up to `size` bytes into `buffer`; returns the count, 0 at the end of
// the stream, or -1 on a read error.
using ReadFunction = std::function<long(char* buffer, size_t size)>;

class MessageReader {
 public:
  static constexpr size_t kDefaultMaxMessage = 1 << 20;

  explicit MessageReader(ReadFunction read, size_t max_message = kDefaultMaxMessage)
      : read_(std::move(read)), max_message_(max_message) {}

  enum class Status { kMessage, kEnd, kError };

  // On kError, error() tells why: a read failure, a stream cut inside a
  // message, or a length that is zero or above the bound.
  Status Next(std::string& message);
  const std::string& error() const { return error_; }

 private:
  bool Fill();
  Status Fail(std::string text);

  ReadFunction read_;
  size_t max_message_;
  // Bytes [start_, end_) of buffer_ are read and not yet taken.
  std::vector<char> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool ended_ = false;
  std::string error_;
};

}  // namespace rpc
