// The header records of the remote-procedure protocol.
#pragma once

#include <cstdint>
#include <string>

#include "rpc/gob/type.h"
#include "rpc/gob/value.h"

namespace rpc {

struct RequestHeader;

struct ResponseHeader {
  std::string service_method;
  uint64_t seq = 0;
  std::string error;
};

const gob::TypePtr& RequestHeaderType();
const gob::TypePtr& ResponseHeaderType();
// The record with no fields sent in place of a reply after a failure.
const gob::TypePtr& EmptyRecordType();

gob::Value RequestHeaderToGob(const RequestHeader& header);
RequestHeader RequestHeaderFromGob(const gob::Value& value);
gob::Value ResponseHeaderToGob(const ResponseHeader& header);
ResponseHeader ResponseHeaderFromGob(const gob::Value& value);

}  // namespace rpc
