// A decoded or to-be-encoded value of the record stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rpc::gob {

struct Value;
struct NamedValue;

// A byte list, kept apart from text so that the two stay distinct kinds.
struct Bytes {
  std::string data;
  bool operator==(const Bytes& other) const { return data == other.data; }
};

using List = std::vector<Value>;
// A list of signed integers, held as the numbers themselves: one element of
// the wire may take a single byte, and a value per element would take fifty.
using Ints = std::vector<int64_t>;

// The fields of a record that were present on the wire (or are to be sent),
// in field order.
struct Record {
  std::vector<NamedValue> fields;
  // Keeps the field names alive. Decoded records name their fields by the
  // names of the type the peer defined, shared by every record of the type
  // however long they are; records built here name them with literals.
  std::shared_ptr<const void> names;

  const Value* Find(std::string_view name) const;
  // `name` must outlive the record: a literal, or text kept by `names`.
  Record& Add(std::string_view name, Value value);
  template <typename Char>  // a name that goes with the call would be left dangling
  Record& Add(std::basic_string<Char>&& name, Value value) = delete;
};

struct Value {
  // monostate: absent. Lists carry arrays, lists and maps (as key/value
  // pairs) of the peer; complex numbers arrive as a list of two floats.
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Bytes, List, Record,
               Ints>
      v;

  Value() = default;
  template <typename T>
  Value(T value) : v(std::move(value)) {}  // NOLINT: values are built from their alternatives
  Value(const char* text) : v(std::string(text)) {}

  template <typename T>
  const T* As() const {
    return std::get_if<T>(&v);
  }
};

struct NamedValue {
  std::string_view name;
  Value value;
};

// Describes the kind of a value in decoding errors.
std::string KindName(const Value& value);

}  // namespace rpc::gob
