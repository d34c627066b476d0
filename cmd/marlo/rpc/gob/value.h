// A decoded or to-be-encoded value of the record stream.
#pragma once

#include <cstdint>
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

// The fields of a record that were present on the wire (or are to be sent),
// in field order.
struct Record {
  std::vector<NamedValue> fields;

  const Value* Find(std::string_view name) const;
  Record& Add(std::string name, Value value);
};

struct Value {
  // monostate: absent. Lists carry arrays, lists and maps (as key/value
  // pairs) of the peer; complex numbers arrive as a list of two floats.
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Bytes, List, Record> v;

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
  std::string name;
  Value value;
};

// Describes the kind of a value in decoding errors.
std::string KindName(const Value& value);

}  // namespace rpc::gob
