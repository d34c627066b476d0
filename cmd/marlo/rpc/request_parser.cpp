/*
 * Cuts a growing byte buffer into length-prefixed gob messages and pairs the decoded values into
 * header and body. Next asks NextValue for each half, and NextValue feeds messages from
 * NextMessage to the decoder until one completes a value. A header whose body has not arrived
 * stays in header_ between calls, so Next can be called again after more bytes are appended. Once
 * Finish has run, Next returns kEnd.
 */
#include "rpc/request_parser.h"

#include <algorithm>

#include "rpc/gob/decode_error.h"
#include "rpc/gob/wire_reader.h"
#include "rpc/records.h"

namespace rpc {

namespace {
// A buffer this small is kept between requests; a larger one is given back.
constexpr size_t kKeptBufferBytes = 4 << 10;
}  // namespace

void RequestParser::Append(std::string_view bytes) {
  // Taken bytes are dropped once they make up half the buffer, or when the
  // buffer would grow otherwise, so the buffer holds at most about one
  // message beyond what is still pending.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 0 &&
             (start_ >= buffer_.size() / 2 || buffer_.size() + bytes.size() > buffer_.capacity())) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  size_t needed = buffer_.size() + bytes.size();
  if (needed > buffer_.capacity()) {
    // Capacity doubles only up to 4096 bytes: with 1000 held and 1100 needed it reserves 2000, but
    // with 4096 held and 5000 needed just 5000.
    buffer_.reserve(std::max(needed, std::min(2 * buffer_.capacity(), kKeptBufferBytes)));
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

size_t RequestParser::held_bytes() const {
  size_t header = have_header_ ? header_.service_method.capacity() : 0;
  return buffer_.capacity() + header + decoder_.held_bytes();
}

bool RequestParser::Announced(size_t* message_bytes, size_t* missing_bytes) const {
  if (finished_) return false;
  std::string_view pending(buffer_.data() + start_, buffer_.size() - start_);
  uint64_t length = 0;
  size_t used = 0;
  try {
    used = gob::PeekUint(pending, &length);
  } catch (const gob::DecodeError&) {
    // NextMessage peeks at the same bytes and reports the bad length as an error.
    return false;
  }
  if (used == 0 || length == 0 || length > max_message_) return false;
  *message_bytes = static_cast<size_t>(length);
  // The length prefix counts too: a 3-byte prefix announcing 1000 bytes, with 400 bytes pending,
  // leaves 603 missing.
  size_t whole = used + static_cast<size_t>(length);
  *missing_bytes = whole > pending.size() ? whole - pending.size() : 0;
  return true;
}

void RequestParser::Shrink() {
  size_t pending = buffer_.size() - start_;
  // With a capacity of 16384 the buffer shrinks only while at most 4096 bytes are pending, so a
  // mostly full buffer is not copied.
  if (buffer_.capacity() <= kKeptBufferBytes || 4 * pending > buffer_.capacity()) return;
  // What is pending moves to a buffer of its own size.
  std::vector<char> smaller;
  smaller.reserve(std::max(pending, std::min(pending * 2, kKeptBufferBytes)));
  smaller.insert(smaller.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                 buffer_.end());
  buffer_.swap(smaller);
  start_ = 0;
}

RequestParser::Message RequestParser::NextMessage(std::string_view& message, std::string& error) {
  std::string_view pending(buffer_.data() + start_, buffer_.size() - start_);
  uint64_t length = 0;
  size_t used = 0;
  try {
    used = gob::PeekUint(pending, &length);
  } catch (const gob::DecodeError& decode_error) {
    error = decode_error.what();
    return Message::kError;
  }
  // The length prefix itself is incomplete. After End, no bytes at all is a clean end, while part
  // of a prefix is a cut-off stream.
  if (used == 0) {
    if (!ended_) return Message::kNeedMore;
    if (pending.empty()) return Message::kEnd;
    error = "unexpected end of stream";
    return Message::kError;
  }
  if (length == 0) {
    error = "gob: empty message";
    return Message::kError;
  }
  if (length > max_message_) {
    error = "gob: message too large: " + std::to_string(length) + " bytes";
    return Message::kError;
  }
  if (pending.size() - used < length) {
    if (!ended_) return Message::kNeedMore;
    error = "unexpected end of stream";
    return Message::kError;
  }
  // The view points into buffer_ and holds only until the buffer is next changed; advancing start_
  // moves no bytes.
  message = pending.substr(used, length);
  start_ += used + length;
  return Message::kReady;
}

RequestParser::Value RequestParser::NextValue(gob::Value& value, std::string& error) {
  for (;;) {
    std::string_view message;
    // NextMessage steps past the message before room is checked, so a refusal has to restore this
    // position for the message to be offered again.
    size_t before = start_;
    switch (NextMessage(message, error)) {
      case Message::kNeedMore:
        return Value::kNeedMore;
      case Message::kEnd:
        return Value::kEnd;
      case Message::kError:
        return Value::kBroken;
      case Message::kReady:
        break;
    }
    if (room_ && !room_(decoder_.DecodeRoom(message.size()))) {
      start_ = before;
      return Value::kNoRoom;
    }
    try {
      // Type definitions stay in the decoder, so a value whose messages
      // arrive in several reads is taken up where the last read stopped.
      std::optional<gob::Value> decoded = decoder_.Accept(message);
      if (decoded) {
        value = std::move(*decoded);
        body_decoded_bytes_ = decoder_.last_value_bytes();
        return Value::kReady;
      }
    } catch (const gob::DecodeError& decode_error) {
      error = decode_error.what();
      // start_ is already past the failed message, so after kBad the next call begins with the one
      // behind it.
      return decode_error.breaks_stream() ? Value::kBroken : Value::kBad;
    }
  }
}

RequestParser::Status RequestParser::Finish(Status status) {
  finished_ = true;
  // Swapping with an empty vector releases the memory; clear() would keep the capacity, which
  // held_bytes counts.
  std::vector<char>().swap(buffer_);
  start_ = 0;
  return status;
}

RequestParser::Status RequestParser::Next(RequestHeader& header, gob::Value& body,
                                          std::string& error) {
  if (finished_) return Status::kEnd;
  if (!have_header_) {
    gob::Value value;
    switch (NextValue(value, error)) {
      case Value::kNeedMore:
        return Status::kNeedMore;
      case Value::kNoRoom:
        return Status::kNoRoom;
      case Value::kEnd:
        return Finish(Status::kEnd);
      // A value that fails to decode ends the stream here even if later messages could be read, as
      // there is no header to answer it under.
      case Value::kBad:
      case Value::kBroken:
        return Finish(Status::kBroken);
      case Value::kReady:
        break;
    }
    try {
      header_ = RequestHeaderFromGob(value);
    } catch (const gob::DecodeError& decode_error) {
      error = decode_error.what();
      return Finish(Status::kBroken);
    }
    have_header_ = true;
  }
  Value result = NextValue(body, error);
  // Both returns come before header_ is moved out, so the retry skips the header and goes straight
  // to the body.
  if (result == Value::kNeedMore) return Status::kNeedMore;
  if (result == Value::kNoRoom) return Status::kNoRoom;
  // From here the header is handed over even if the body failed, so the caller can answer by its
  // seq.
  header = std::move(header_);
  have_header_ = false;
  switch (result) {
    case Value::kReady:
      return Status::kRequest;
    case Value::kBad:
      return Status::kBadBody;
    // A clean end for NextValue, but it falls between a header and its body.
    case Value::kEnd:
      error = "unexpected EOF";
      return Finish(Status::kBrokenBody);
    default:
      return Finish(Status::kBrokenBody);
  }
}

}  // namespace rpc
