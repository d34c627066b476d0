// Writes values as self-describing messages. One encoder serves one
// connection: it remembers which type definitions that peer has been sent.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "rpc/gob/type.h"
#include "rpc/gob/value.h"

namespace rpc::gob {

class Encoder {
 public:
  // Appends to `out` the definitions of record and list types the peer has not
  // seen (the types a type uses before the type itself), then one value
  // message. `type` must be a record type; `value` a Record laid out by it.
  // Throws std::invalid_argument when the value does not fit the type; then
  // nothing is appended and the connection's state is as before.
  void Encode(const TypePtr& type, const Value& value, std::string& out);

 private:
  int64_t IdOf(const Type& type) const;
  void SendDefinitions(const TypePtr& type, std::string& out);
  void EncodeDefinition(const Type& type, int64_t id, std::string& body) const;
  void EncodeRecord(const Type& type, const Value& value, std::string& body) const;
  void EncodeElement(const Type& type, const Value& value, std::string& body) const;

  std::unordered_map<const Type*, int64_t> sent_;
  std::unordered_map<const Type*, TypePtr> keep_alive_;
  int64_t next_id_ = type_id::kFirstOwn;
  std::vector<const Type*> added_;  // definitions made by the current call
  std::string body_;                // the value message being built, kept for the next
};

// Appends one message (its length, then its bytes) to `out`.
void AppendMessage(const std::string& body, std::string& out);

}  // namespace rpc::gob
