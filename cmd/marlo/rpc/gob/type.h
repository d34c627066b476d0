// Local description of the types this side sends and expects: what the
// encoder turns into type definitions for the peer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rpc::gob {

enum class Kind { kBool, kInt, kUint, kFloat, kBytes, kText, kList, kRecord };

struct Type;
using TypePtr = std::shared_ptr<const Type>;

struct Field {
  std::string name;
  TypePtr type;
};

struct Type {
  Kind kind;
  std::string name;           // list and record types: the name sent in the definition
  TypePtr elem;               // list types
  std::vector<Field> fields;  // record types, in declaration order

  static TypePtr Bool();
  static TypePtr Int();
  static TypePtr Uint();
  static TypePtr Float();
  static TypePtr Bytes();
  static TypePtr Text();
  static TypePtr ListOf(std::string name, TypePtr elem);
  static TypePtr Record(std::string name, std::vector<Field> fields);

  bool IsBuiltin() const { return kind != Kind::kList && kind != Kind::kRecord; }
  // The fixed id of a built-in type on the wire.
  int64_t BuiltinId() const;
};

// Fixed ids of the built-in types and of the records that describe types.
namespace type_id {
constexpr int64_t kBool = 1;
constexpr int64_t kInt = 2;
constexpr int64_t kUint = 3;
constexpr int64_t kFloat = 4;
constexpr int64_t kBytes = 5;
constexpr int64_t kText = 6;
constexpr int64_t kComplex = 7;
constexpr int64_t kInterface = 8;
constexpr int64_t kWireType = 16;
constexpr int64_t kArrayType = 17;
constexpr int64_t kCommonType = 18;
constexpr int64_t kSliceType = 19;
constexpr int64_t kStructType = 20;
constexpr int64_t kFieldType = 21;
constexpr int64_t kMapType = 23;
// Peers number their own types from here up; this side starts one above.
constexpr int64_t kFirstPeerDefined = 64;
constexpr int64_t kFirstOwn = 65;
}  // namespace type_id

}  // namespace rpc::gob
