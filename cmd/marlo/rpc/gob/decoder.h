// Reads self-describing messages. One decoder serves one connection: it keeps
// the type definitions that peer has sent, under the peer's own ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rpc/gob/value.h"

namespace rpc::gob {

class WireReader;

// A type as the peer defined it.
struct WireType {
  enum class Kind { kArray, kList, kRecord, kMap, kOpaque };
  struct Field {
    std::string name;
    int64_t id;
  };
  Kind kind;
  std::string name;
  int64_t elem = 0;    // arrays, lists and maps: element id
  int64_t key = 0;     // maps: key id
  int64_t length = 0;  // arrays
  std::vector<Field> fields;
};

struct DecoderLimits {
  size_t max_definitions = 1024;
  size_t max_definition_bytes = 1 << 20;
  int max_depth = 64;
};

class Decoder {
 public:
  explicit Decoder(DecoderLimits limits = {}) : limits_(limits) {}

  // Takes one message. A type definition is stored and gives nothing; a value
  // message gives the value. Throws DecodeError; after an error whose
  // breaks_stream() is true the decoder must not be used again.
  std::optional<Value> Accept(std::string_view message);

 private:
  void AcceptDefinition(int64_t id, WireReader& reader, size_t size);
  Value DecodeTopLevel(int64_t id, WireReader& reader);
  Value DecodeOf(int64_t id, WireReader& reader, int depth);
  Value DecodeRecord(const WireType& type, WireReader& reader, int depth);
  List DecodeElements(int64_t id, size_t count, WireReader& reader, int depth);
  const WireType& Lookup(int64_t id) const;

  DecoderLimits limits_;
  std::unordered_map<int64_t, WireType> types_;
  size_t definition_bytes_ = 0;
};

}  // namespace rpc::gob
