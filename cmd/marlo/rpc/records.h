// The header records of the remote-procedure protocol, and typed access to
// the fields of received records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Reads the fields of a received record by name. A field that was not sent
// reads as its zero value; a field of the wrong kind throws a DecodeError
// (one that leaves the stream readable), as does a value that is no record.
class RecordFields {
 public:
  RecordFields(const gob::Value& value, std::string_view record_name);

  std::string Text(std::string_view name) const;
  std::string Bytes(std::string_view name) const;
  int64_t Int(std::string_view name) const;
  uint64_t Uint(std::string_view name) const;
  std::vector<int64_t> IntList(std::string_view name) const;
  const gob::List* List(std::string_view name) const;

 private:
  template <typename T>
  const T* Get(std::string_view name, const char* want) const;

  const gob::Record* record_;
  std::string record_name_;
};

}  // namespace rpc
