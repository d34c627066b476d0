/*
 * Cuts a byte stream into messages, each preceded by its length as a variable-length unsigned
 * number. Next decodes the length from the buffered bytes, calling Fill while more are needed,
 * checks it against the bound and only then gathers and copies the body. Once ended_ is set, Fill
 * reads nothing more.
 */
#include "rpc/message_reader.h"

#include <algorithm>

#include "rpc/gob/decode_error.h"
#include "rpc/gob/wire.h"

namespace rpc {
namespace {
constexpr size_t kReadChunk = 64 * 1024;
}

// Reads more bytes after those pending, making room by moving the pending
// bytes to the front and growing the buffer only for a message longer than
// it.
bool MessageReader::Fill() {
  if (ended_) return false;
  if (start_ > 0) {
    std::copy(buffer_.begin() + start_, buffer_.begin() + end_, buffer_.begin());
    end_ -= start_;
    start_ = 0;
  }
  // Keeps at least half a chunk free for each read: with 40 KiB pending in 64 KiB, only 24 KiB is
  // left, so the buffer doubles.
  if (buffer_.size() - end_ < kReadChunk / 2)
    buffer_.resize(std::max(buffer_.size() * 2, kReadChunk));
  long count = read_(buffer_.data() + end_, buffer_.size() - end_);
  if (count <= 0) {
    ended_ = true;
    if (count < 0) error_ = "read failed";
    return false;
  }
  end_ += static_cast<size_t>(count);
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
    // Rebuilt on each round, because Fill may move the bytes or reallocate the buffer.
    std::string_view pending(buffer_.data() + start_, end_ - start_);
    try {
      used = gob::PeekUint(pending, &length);
    } catch (const gob::DecodeError& error) {
      return Fail(error.what());
    }
    if (used != 0) break;
    if (!Fill()) {
      if (!error_.empty()) return Status::kError;
      // The stream may end only between messages; leftover bytes are a length cut short.
      if (end_ == start_) return Status::kEnd;
      return Fail("unexpected end of stream");
    }
  }
  if (length == 0) return Fail("gob: empty message");
  if (length > max_message_)
    return Fail("gob: message too large: " + std::to_string(length) + " bytes");
  start_ += used;
  while (end_ - start_ < length) {
    if (!Fill()) return Fail(error_.empty() ? "unexpected end of stream" : error_);
  }
  message.assign(buffer_.data() + start_, length);
  start_ += length;
  return Status::kMessage;
}

}  // namespace rpc
