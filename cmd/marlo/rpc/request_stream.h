// Reads requests (a header record, then a body record) from one connection.
#pragma once

#include <cstdint>
#include <string>

#include "rpc/gob/decoder.h"
#include "rpc/gob/value.h"
#include "rpc/message_reader.h"

namespace rpc {

struct RequestHeader {
  std::string service_method;
  uint64_t seq = 0;
};

class RequestStream {
 public:
  explicit RequestStream(MessageReader& reader) : reader_(reader) {}

  enum class Status {
    kOk,
    kBadValue,  // the value could not be decoded; the stream can still be read
    kEnd,       // clean end of the stream
    kBroken,    // the stream cannot be read any further
  };

  // A header that is not a well-formed request header counts as broken.
  Status ReadHeader(RequestHeader& header, std::string& error);
  Status ReadBody(gob::Value& body, std::string& error);

 private:
  Status ReadValue(gob::Value& value, std::string& error);

  MessageReader& reader_;
  gob::Decoder decoder_;
  std::string message_;
};

}  // namespace rpc
