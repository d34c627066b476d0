/*
 * Turns a peer's messages into values, one message per call of Accept(). The sign of the leading
 * id picks the path: a negative one leads through AcceptDefinition() and DefinitionReader into the
 * type table, any other through DecodeTopLevel() and the recursive DecodeOf(), which looks types
 * up in that table. A type must therefore be defined before a value that uses it arrives. Both
 * paths charge memory to one per-message counter through Take() before they allocate, so a short
 * message cannot claim large blocks. Errors in definitions break the stream, while errors in
 * values leave the table as it was.
 */
#include "rpc/gob/decoder.h"

#include <algorithm>
#include <limits>

#include "rpc/gob/decode_error.h"
#include "rpc/gob/type.h"
#include "rpc/gob/wire_reader.h"
#include "rpc/gob/wire_writer.h"

namespace rpc::gob {
namespace {

// What the allocator adds to each block it hands out.
constexpr size_t kBlockBytes = 16;

// The memory a text of this length takes beyond its holder: short ones are
// kept inside it.
size_t TextBytes(size_t length) { return length < 16 ? 0 : length + 1 + kBlockBytes; }

// The memory a block of `count` items takes.
template <typename T>
size_t BlockBytes(size_t count) {
  // No items means no block, hence no overhead either. A hundred int64_t count as 100 * 8 + 16 =
  // 816 bytes.
  return count == 0 ? 0 : count * sizeof(T) + kBlockBytes;
}

}  // namespace

// Reads the fixed records that describe a type. Any fault here breaks the
// stream: the peer and this side would no longer agree on its types.
class DefinitionReader {
 public:
  DefinitionReader(WireReader& reader, Decoder& decoder) : reader_(reader), decoder_(decoder) {}

  WireType Read() {
    WireType type{};
    int set = 0;
    ForEachField(6, [&](int64_t field) {
      ++set;
      switch (field) {
        case 0:
          type.kind = WireType::Kind::kArray;
          ReadArray(type);
          break;
        case 1:
          type.kind = WireType::Kind::kList;
          ReadList(type);
          break;
        case 2:
          type.kind = WireType::Kind::kRecord;
          ReadRecord(type);
          break;
        case 3:
          type.kind = WireType::Kind::kMap;
          ReadMap(type);
          break;
        default:  // custom-encoded types travel as byte lists
          // Just the common part is allowed here. Values of such a type are later read as one
          // length-prefixed run of bytes.
          type.kind = WireType::Kind::kOpaque;
          ForEachField(0, [&](int64_t) { ReadCommon(type); });
          break;
      }
    });
    // Zero would be an empty definition; two or more would have mixed the parts of several kinds
    // into one type.
    if (set != 1) Fail("type definition must set exactly one kind");
    return type;
  }

 private:
  // Field numbers travel as differences from the one before, counted from -1, and 0 ends the
  // record: 1, 1, 0 visits fields 0 and 1, while 2, 0 visits field 1 alone. Fields thus come in
  // rising order without repeats, and a skipped one leaves its default in the type.
  template <typename OnField>
  void ForEachField(int64_t last_field, OnField on_field) {
    int64_t field = -1;
    for (;;) {
      uint64_t delta = Uint();
      if (delta == 0) return;
      // Compared unsigned before the cast below, so a huge delta cannot wrap. After the last field
      // the difference is 0 and any further delta fails.
      if (delta > static_cast<uint64_t>(last_field - field)) Fail("field number out of range");
      field += static_cast<int64_t>(delta);
      on_field(field);
    }
  }

  void ReadCommon(WireType& type) {
    ForEachField(1, [&](int64_t field) {
      if (field == 0) {
        type.name = Text();
      } else {
        Id();  // the peer repeats its id here; the message header is what counts
      }
    });
  }

  void ReadArray(WireType& type) {
    ForEachField(2, [&](int64_t field) {
      if (field == 0) {
        ReadCommon(type);
      } else if (field == 1) {
        type.elem = ElementId();
      } else {
        type.length = Int();
        if (type.length < 0) Fail("negative array length");
      }
    });
    // The id keeps its default 0 when its field was never sent; lists, maps and record fields are
    // tested the same way.
    if (type.elem == 0) Fail("array type without element type");
  }

  void ReadList(WireType& type) {
    ForEachField(1, [&](int64_t field) {
      if (field == 0) {
        ReadCommon(type);
      } else {
        type.elem = ElementId();
      }
    });
    if (type.elem == 0) Fail("slice type without element type");
  }

  void ReadMap(WireType& type) {
    ForEachField(2, [&](int64_t field) {
      if (field == 0) {
        ReadCommon(type);
      } else if (field == 1) {
        type.key = ElementId();
      } else {
        type.elem = ElementId();
      }
    });
    if (type.key == 0 || type.elem == 0) Fail("map type without key or element type");
  }

  void ReadRecord(WireType& type) {
    ForEachField(1, [&](int64_t field) {
      if (field == 0) {
        ReadCommon(type);
        return;
      }
      uint64_t count = Uint();
      // Each entry takes at least one byte, its closing 0, so a larger count cannot be met. The
      // bound also keeps the size computed for the block from overflowing.
      if (count > reader_.Remaining()) Fail("field count exceeds message");
      decoder_.Take(BlockBytes<WireType::Field>(count));
      type.fields.reserve(count);
      for (uint64_t i = 0; i < count; ++i) {
        WireType::Field entry{};
        ForEachField(1, [&](int64_t member) {
          if (member == 0) {
            entry.name = Text();
          } else {
            entry.id = ElementId();
          }
        });
        if (entry.id == 0) Fail("struct field without type");
        type.fields.push_back(std::move(entry));
      }
    });
  }

  // A type a value may be made of: a built-in or a type of the peer's own.
  int64_t ElementId() {
    // Whether a peer's type is already in the table is not asked here, since a record may refer to
    // itself through a list. Lookup() finds out when a value is decoded.
    int64_t id = Id();
    bool builtin = id >= type_id::kBool && id <= type_id::kInterface;
    if (!builtin && id < type_id::kFirstPeerDefined) Fail("invalid type id " + std::to_string(id));
    return id;
  }

  int64_t Id() {
    int64_t id = Int();
    if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max()) {
      Fail("type id out of range");
    }
    return id;
  }

  std::string Text() {
    size_t length = Guard([&] { return reader_.Length(); });
    decoder_.Take(TextBytes(length));
    return std::string(reader_.Take(length));
  }
  uint64_t Uint() {
    return Guard([&] { return reader_.Uint(); });
  }
  int64_t Int() {
    return Guard([&] { return reader_.Int(); });
  }

  // Turns any DecodeError of the reader into one that breaks the stream, keeping its text.
  template <typename Read>
  auto Guard(Read read) -> decltype(read()) {
    try {
      return read();
    } catch (const DecodeError& error) {
      throw DecodeError(error.what(), true);
    }
  }

  [[noreturn]] void Fail(const std::string& text) {
    ThrowStreamError("bad type definition: " + text);
  }

  // Both are borrowed for the single Read() that AcceptDefinition() makes on a temporary.
  WireReader& reader_;
  Decoder& decoder_;
};

std::optional<Value> Decoder::Accept(std::string_view message) {
  WireReader reader(message);
  int64_t id;
  try {
    id = reader.Int();
  } catch (const DecodeError& error) {
    // Without the id nobody can tell whether a definition was lost, so this breaks the stream
    // whatever the reader reported.
    throw DecodeError(error.what(), true);
  }
  // With the default limits a 100-byte message has room for 4096 + 16 * 100 = 5696 bytes.
  taken_ = 0;
  room_ = DecodeRoom(message.size());
  message_bytes_ = message.size();
  if (id < 0) {
    // Type ids are 32-bit; checking first also keeps the negation defined.
    if (id < -std::numeric_limits<int32_t>::max()) ThrowStreamError("type id out of range");
    defining_ = true;
    AcceptDefinition(-id, reader, message.size());
    return std::nullopt;
  }
  defining_ = false;
  // The outermost value lies in no container's block, so it is counted here; nested ones are
  // counted with the block that holds them.
  Take(sizeof(Value));
  Value value = DecodeTopLevel(id, reader);
  if (!reader.AtEnd()) ThrowValueError("extra data in buffer");
  // Reached on success alone: after a failed value the figure of the last good one stays.
  last_value_bytes_ = taken_;
  return value;
}

// Nothing is given back within a message, so a block replaced by a larger one still counts. Call
// this before allocating, or the refusal comes too late.
void Decoder::Take(size_t bytes) {
  taken_ += bytes;
  if (taken_ <= room_) return;
  std::string text = "decoding a " + std::to_string(message_bytes_) +
                     "-byte message takes more than the " + std::to_string(room_) + " bytes it may";
  if (defining_) ThrowStreamError("bad type definition: " + text);
  ThrowValueError(text);
}

void Decoder::AcceptDefinition(int64_t id, WireReader& reader, size_t size) {
  if (id < type_id::kFirstPeerDefined || id > std::numeric_limits<int32_t>::max()) {
    ThrowStreamError("invalid type id " + std::to_string(id) + " in definition");
  }
  if (types_.count(id) != 0) ThrowStreamError("duplicate type received");
  if (types_.size() >= limits_.max_definitions) ThrowStreamError("too many type definitions");
  // Summed over the decoder's whole life, unlike taken_, which starts anew with each message.
  definition_bytes_ += size;
  if (definition_bytes_ > limits_.max_definition_bytes) {
    ThrowStreamError("type definitions too large");
  }
  // The type, its entry in the table and the table's share of buckets.
  Take(sizeof(WireType) + 2 * kBlockBytes + 2 * sizeof(void*) + 64);
  auto type = std::make_shared<WireType>(DefinitionReader(reader, *this).Read());
  if (!reader.AtEnd()) ThrowStreamError("extra data in buffer");
  // Stored only after the whole definition was read, so the table never holds half a type.
  types_.emplace(id, std::move(type));
  held_bytes_ += taken_;
}

// A record starts straight with its first field delta. Built-in ids are not in the table and take
// the second path, as do unknown ones, which then fail in Lookup().
Value Decoder::DecodeTopLevel(int64_t id, WireReader& reader) {
  auto found = types_.find(id);
  if (found != types_.end() && found->second->kind == WireType::Kind::kRecord) {
    return DecodeRecord(found->second, reader, 0);
  }
  // A value that is not a record travels as a record of one field number 0.
  if (reader.Uint() != 0) ThrowValueError("decode: corrupted data: non-zero delta for singleton");
  return DecodeOf(id, reader, 0);
}

// The reference points into the table and stays valid while a value is decoded, because only
// definitions add entries.
const std::shared_ptr<const WireType>& Decoder::Lookup(int64_t id) const {
  auto found = types_.find(id);
  if (found == types_.end()) ThrowValueError("unknown type id " + std::to_string(id));
  return found->second;
}

Value Decoder::DecodeOf(int64_t id, WireReader& reader, int depth) {
  // Bounds the recursion that self-referring types allow. A list, array or map costs one level, a
  // record two: one on entering it and one for its fields.
  if (depth > limits_.max_depth) ThrowValueError("value nested too deeply");
  switch (id) {
    case type_id::kBool:
      return reader.Bool();
    case type_id::kInt:
      return reader.Int();
    case type_id::kUint:
      return reader.Uint();
    case type_id::kFloat:
      return reader.Float();
    case type_id::kBytes:
      return Bytes{DecodeText(reader)};
    case type_id::kText:
      return DecodeText(reader);
    case type_id::kComplex: {
      Take(BlockBytes<Value>(2));
      double real = reader.Float();
      return List{real, reader.Float()};
    }
    case type_id::kInterface:
      ThrowValueError("interface values are not supported");
    default:
      break;
  }
  const std::shared_ptr<const WireType>& type = Lookup(id);
  switch (type->kind) {
    case WireType::Kind::kRecord:
      return DecodeRecord(type, reader, depth + 1);
    case WireType::Kind::kList:
      return DecodeElements(type->elem, reader.Length(), reader, depth + 1);
    case WireType::Kind::kArray: {
      uint64_t count = reader.Uint();
      // ReadArray() refused negative lengths, so the cast keeps the number. The next test bounds
      // the allocation, as each element takes at least one byte.
      if (count != static_cast<uint64_t>(type->length)) ThrowValueError("array length mismatch");
      if (count > reader.Remaining()) ThrowValueError("array length exceeds message");
      return DecodeElements(type->elem, count, reader, depth + 1);
    }
    case WireType::Kind::kMap:
      return DecodeMap(*type, reader, depth + 1);
    case WireType::Kind::kOpaque:
      return Bytes{DecodeText(reader)};
  }
  ThrowValueError("unknown type kind");
}

std::string Decoder::DecodeText(WireReader& reader) {
  size_t length = reader.Length();
  Take(TextBytes(length));
  return std::string(reader.Take(length));
}

Value Decoder::DecodeElements(int64_t id, size_t count, WireReader& reader, int depth) {
  // Plain integers are kept packed as Ints instead of one Value each. Code that reads lists must
  // expect both forms, even for an empty list.
  if (id == type_id::kInt) {
    Take(BlockBytes<int64_t>(count));
    Ints numbers;
    numbers.reserve(count);
    for (size_t i = 0; i < count; ++i) numbers.push_back(reader.Int());
    return numbers;
  }
  Take(BlockBytes<Value>(count));
  List elements;
  elements.reserve(count);
  for (size_t i = 0; i < count; ++i) elements.push_back(DecodeOf(id, reader, depth));
  return elements;
}

// Gives a list of two-element lists, key first, in the order received; repeated keys are all kept.
// Three entries are charged as one block of three values and three blocks of two.
Value Decoder::DecodeMap(const WireType& type, WireReader& reader, int depth) {
  size_t count = reader.Length();
  Take(BlockBytes<Value>(count));
  List pairs;
  pairs.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Take(BlockBytes<Value>(2));
    Value key = DecodeOf(type.key, reader, depth);
    pairs.push_back(List{std::move(key), DecodeOf(type.elem, reader, depth)});
  }
  return pairs;
}

Value Decoder::DecodeRecord(const std::shared_ptr<const WireType>& type, WireReader& reader,
                            int depth) {
  if (depth > limits_.max_depth) ThrowValueError("value nested too deeply");
  const std::vector<WireType::Field>& fields = type->fields;
  Record record;
  int64_t field = -1;
  for (;;) {
    uint64_t delta = reader.Uint();
    if (delta == 0) break;
    // The first test keeps the cast and the sum in range. With three fields, deltas 1, 2, 0 give
    // fields 0 and 2; one more delta of 1 would reach 3 and fail.
    if (delta > fields.size() ||
        static_cast<int64_t>(delta) + field >= static_cast<int64_t>(fields.size())) {
      ThrowValueError("field number out of range");
    }
    field += static_cast<int64_t>(delta);
    // Grown in steps, so a record that sends few of its type's many fields is not charged for all.
    // Ten fields sent usually take blocks of 4, 8 and then 10, and all three count.
    if (record.fields.size() == record.fields.capacity()) {
      // Fields come in increasing order, so a record never holds more than
      // its type has.
      size_t grown = std::min(fields.size(), std::max<size_t>(4, 2 * record.fields.capacity()));
      Take(BlockBytes<NamedValue>(grown));
      record.fields.reserve(grown);
    }
    const WireType::Field& wire_field = fields[field];
    record.fields.push_back(
        NamedValue{wire_field.name, DecodeOf(wire_field.id, reader, depth + 1)});
  }
  // Hands the record a share in the type its field names come from; an empty record needs none.
  if (!record.fields.empty()) record.names = type;
  return record;
}

}  // namespace rpc::gob
