// Reads self-describing messages. One decoder serves one connection: it keeps
// the type definitions that peer has sent, under the peer's own ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  // What decoding one message may take in memory: this many bytes per byte
  // of the message, and a few kilobytes more for the smallest ones. A value
  // that would take more is refused, as one that does not decode.
  size_t decoded_bytes_per_byte = 16;
  size_t decoded_bytes_floor = 4 << 10;
};

class Decoder {
 public:
  explicit Decoder(DecoderLimits limits = {}) : limits_(limits) {}

  // Takes one message. A type definition is stored and gives nothing; a value
  // message gives the value. Throws DecodeError; after an error whose
  // breaks_stream() is true the decoder must not be used again.
  std::optional<Value> Accept(std::string_view message);

  // The most that decoding a message of this size may take.
  size_t DecodeRoom(size_t message_bytes) const {
    return limits_.decoded_bytes_floor + limits_.decoded_bytes_per_byte * message_bytes;
  }
  // What the last value given took, and what the definitions kept take.
  size_t last_value_bytes() const { return last_value_bytes_; }
  size_t held_bytes() const { return held_bytes_; }

 private:
  friend class DefinitionReader;
  void AcceptDefinition(int64_t id, WireReader& reader, size_t size);
  Value DecodeTopLevel(int64_t id, WireReader& reader);
  Value DecodeOf(int64_t id, WireReader& reader, int depth);
  Value DecodeRecord(const std::shared_ptr<const WireType>& type, WireReader& reader, int depth);
  Value DecodeElements(int64_t id, size_t count, WireReader& reader, int depth);
  Value DecodeMap(const WireType& type, WireReader& reader, int depth);
  // A length-prefixed run of bytes: text, bytes or an opaque value.
  std::string DecodeText(WireReader& reader);
  const std::shared_ptr<const WireType>& Lookup(int64_t id) const;
  // Counts memory the message's decoding takes; throws once past its room.
  void Take(size_t bytes);

  DecoderLimits limits_;
  std::unordered_map<int64_t, std::shared_ptr<const WireType>> types_;
  size_t definition_bytes_ = 0;
  size_t held_bytes_ = 0;
  // The message being decoded: what it has taken, what it may take, and
  // whether it defines a type.
  size_t taken_ = 0;
  size_t room_ = 0;
  bool defining_ = false;
  size_t message_bytes_ = 0;
  size_t last_value_bytes_ = 0;
};

}  // namespace rpc::gob
