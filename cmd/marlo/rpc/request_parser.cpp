#include "rpc/request_parser.h"

#include "rpc/gob/decode_error.h"
#include "rpc/gob/wire_reader.h"
#include "rpc/records.h"

namespace rpc {

void RequestParser::Append(std::string_view bytes) {
  // Taken bytes are dropped once they make up half the buffer, so the buffer
  // holds at most about one message beyond what is still pending.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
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
  message = pending.substr(used, length);
  start_ += used + length;
  return Message::kReady;
}

RequestParser::Value RequestParser::NextValue(gob::Value& value, std::string& error) {
  for (;;) {
    std::string_view message;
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
    try {
      // Type definitions stay in the decoder, so a value whose messages
      // arrive in several reads is taken up where the last read stopped.
      std::optional<gob::Value> decoded = decoder_.Accept(message);
      if (decoded) {
        value = std::move(*decoded);
        body_bytes_ = message.size();
        return Value::kReady;
      }
    } catch (const gob::DecodeError& decode_error) {
      error = decode_error.what();
      return decode_error.breaks_stream() ? Value::kBroken : Value::kBad;
    }
  }
}

RequestParser::Status RequestParser::Finish(Status status) {
  finished_ = true;
  buffer_.clear();
  buffer_.shrink_to_fit();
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
      case Value::kEnd:
        return Finish(Status::kEnd);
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
  if (result == Value::kNeedMore) return Status::kNeedMore;
  header = std::move(header_);
  have_header_ = false;
  switch (result) {
    case Value::kReady:
      return Status::kRequest;
    case Value::kBad:
      return Status::kBadBody;
    case Value::kEnd:
      error = "unexpected EOF";
      return Finish(Status::kBrokenBody);
    default:
      return Finish(Status::kBrokenBody);
  }
}

}  // namespace rpc
