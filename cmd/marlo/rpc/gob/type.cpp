/*
 * Builds the immutable type descriptions and maps the built-in kinds to their wire ids. Each
 * built-in accessor shares one instance, created on its first call, while each list or record call
 * makes a new object. The encoder keys its maps by Type address, so two equal records built
 * separately count as two types there.
 */
#include "rpc/gob/type.h"

#include <stdexcept>

namespace rpc::gob {
namespace {

TypePtr MakeBuiltin(Kind kind) { return std::make_shared<const Type>(Type{kind, {}, nullptr, {}}); }

}  // namespace

TypePtr Type::Bool() {
  static const TypePtr type = MakeBuiltin(Kind::kBool);
  return type;
}
TypePtr Type::Int() {
  static const TypePtr type = MakeBuiltin(Kind::kInt);
  return type;
}
TypePtr Type::Uint() {
  static const TypePtr type = MakeBuiltin(Kind::kUint);
  return type;
}
TypePtr Type::Float() {
  static const TypePtr type = MakeBuiltin(Kind::kFloat);
  return type;
}
TypePtr Type::Bytes() {
  static const TypePtr type = MakeBuiltin(Kind::kBytes);
  return type;
}
TypePtr Type::Text() {
  static const TypePtr type = MakeBuiltin(Kind::kText);
  return type;
}

TypePtr Type::ListOf(std::string name, TypePtr elem) {
  return std::make_shared<const Type>(Type{Kind::kList, std::move(name), std::move(elem), {}});
}

TypePtr Type::Record(std::string name, std::vector<Field> fields) {
  return std::make_shared<const Type>(
      Type{Kind::kRecord, std::move(name), nullptr, std::move(fields)});
}

// Only built-in kinds have an id here; a list or record reaches the default case and throws, so
// check IsBuiltin() first.
int64_t Type::BuiltinId() const {
  switch (kind) {
    case Kind::kBool:
      return type_id::kBool;
    case Kind::kInt:
      return type_id::kInt;
    case Kind::kUint:
      return type_id::kUint;
    case Kind::kFloat:
      return type_id::kFloat;
    case Kind::kBytes:
      return type_id::kBytes;
    case Kind::kText:
      return type_id::kText;
    default:
      throw std::logic_error("not a built-in type");
  }
}

}  // namespace rpc::gob
