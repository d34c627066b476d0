/*
 * Reads each request as two decoded values, pulling messages from the reader into one decoder that
 * lasts as long as the stream. Callers must alternate ReadHeader and ReadBody, since no state
 * records which comes next.
 */
#include "rpc/request_stream.h"

#include "rpc/gob/decode_error.h"
#include "rpc/records.h"

namespace rpc {

RequestStream::Status RequestStream::ReadValue(gob::Value& value, std::string& error) {
  for (;;) {
    switch (reader_.Next(message_)) {
      case MessageReader::Status::kEnd:
        return Status::kEnd;
      case MessageReader::Status::kError:
        error = reader_.error();
        return Status::kBroken;
      case MessageReader::Status::kMessage:
        break;
    }
    try {
      std::optional<gob::Value> decoded = decoder_.Accept(message_);
      // A message that completes no value sends the loop on to the next, so one call may consume
      // several.
      if (decoded) {
        value = std::move(*decoded);
        return Status::kOk;
      }
    } catch (const gob::DecodeError& decode_error) {
      error = decode_error.what();
      return decode_error.breaks_stream() ? Status::kBroken : Status::kBadValue;
    }
  }
}

RequestStream::Status RequestStream::ReadHeader(RequestHeader& header, std::string& error) {
  gob::Value value;
  Status status = ReadValue(value, error);
  if (status == Status::kBadValue) return Status::kBroken;
  if (status != Status::kOk) return status;
  try {
    header = RequestHeaderFromGob(value);
  } catch (const gob::DecodeError& decode_error) {
    error = decode_error.what();
    return Status::kBroken;
  }
  return Status::kOk;
}

RequestStream::Status RequestStream::ReadBody(gob::Value& body, std::string& error) {
  Status status = ReadValue(body, error);
  // An end that is clean before a header cuts the request in two here, so it becomes kBroken.
  if (status == Status::kEnd) {
    error = "unexpected EOF";
    return Status::kBroken;
  }
  return status;
}

}  // namespace rpc
