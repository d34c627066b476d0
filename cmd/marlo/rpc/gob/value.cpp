#include "rpc/gob/value.h"

namespace rpc::gob {

const Value* Record::Find(std::string_view name) const {
  for (const NamedValue& field : fields) {
    if (field.name == name) return &field.value;
  }
  return nullptr;
}

Record& Record::Add(std::string_view name, Value value) {
  // Records have a few fields: one allocation instead of one per doubling.
  if (fields.empty()) fields.reserve(4);
  fields.push_back(NamedValue{name, std::move(value)});
  return *this;
}

std::string KindName(const Value& value) {
  static const char* const kNames[] = {"nothing", "bool",  "int",  "uint",   "float",
                                       "string",  "bytes", "list", "struct", "list"};
  return kNames[value.v.index()];
}

}  // namespace rpc::gob
