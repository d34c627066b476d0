#include "rpc/message_reader.h"

#include "rpc/gob/decode_error.h"
#include "rpc/gob/wire.h"

namespace rpc {
namespace {
constexpr size_t kReadChunk = 64 * 1024;
}

bool MessageReader::Fill() {
  if (ended_) return false;
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  size_t old_size = buffer_.size();
  buffer_.resize(old_size + kReadChunk);
  long count = read_(&buffer_[old_size], kReadChunk);
  buffer_.resize(old_size + (count > 0 ? static_cast<size_t>(count) : 0));
  if (count <= 0) {
    ended_ = true;
    if (count < 0) error_ = "read failed";
    return false;
  }
  return true;
}

MessageReader::Status MessageReader::Fail(std::string text) {
  error_ = std::move(text);
  ended_ = true;
  return Status::kError;
}

MessageReader::Status MessageReader::Next(std::string& message) {
  uint64_t length = 0;
  size_t used = 0;
  for (;;) {
    std::string_view pending(buffer_.data() + start_, buffer_.size() - start_);
    try {
      used = gob::PeekUint(pending, &length);
    } catch (const gob::DecodeError& error) {
      return Fail(error.what());
    }
    if (used != 0) break;
    if (!Fill()) {
      if (!error_.empty()) return Status::kError;
      if (buffer_.size() == start_) return Status::kEnd;
      return Fail("unexpected end of stream");
    }
  }
  if (length == 0) return Fail("gob: empty message");
  if (length > max_message_) return Fail("gob: message too large: " + std::to_string(length) + " bytes");
  start_ += used;
  while (buffer_.size() - start_ < length) {
    if (!Fill()) return Fail(error_.empty() ? "unexpected end of stream" : error_);
  }
  message.assign(buffer_, start_, length);
  start_ += length;
  return Status::kMessage;
}

}  // namespace rpc
