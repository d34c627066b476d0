#include "rpc/gob/encoder.h"

#include <stdexcept>

#include "rpc/gob/wire_writer.h"

namespace rpc::gob {
namespace {

template <typename T>
const T& Expect(const Value& value) {
  const T* held = value.As<T>();
  if (held == nullptr) throw std::invalid_argument("value does not match its type");
  return *held;
}

// Whether a field value is left out of its record: zero numbers, false,
// empty texts and lists, and absent values. Records held by value are sent.
bool IsOmitted(const Type& type, const Value& value) {
  if (std::holds_alternative<std::monostate>(value.v)) return type.kind != Kind::kRecord;
  switch (type.kind) {
    case Kind::kBool:
      return !Expect<bool>(value);
    case Kind::kInt:
      return Expect<int64_t>(value) == 0;
    case Kind::kUint:
      return Expect<uint64_t>(value) == 0;
    case Kind::kFloat:
      return Expect<double>(value) == 0.0;
    case Kind::kBytes:
      return Expect<Bytes>(value).data.empty();
    case Kind::kText:
      return Expect<std::string>(value).empty();
    case Kind::kList:
      if (const Ints* numbers = value.As<Ints>()) return numbers->empty();
      return Expect<List>(value).empty();
    case Kind::kRecord:
      return false;
  }
  return false;
}

}  // namespace

void AppendMessage(const std::string& body, std::string& out) {
  WireWriter(out).Uint(body.size());
  out += body;
}

void Encoder::Encode(const TypePtr& type, const Value& value, std::string& out) {
  if (type->kind != Kind::kRecord) throw std::invalid_argument("only records are sent");
  added_.clear();
  size_t start = out.size();
  try {
    SendDefinitions(type, out);
    body_.clear();
    WireWriter(body_).Int(IdOf(*type));
    EncodeRecord(*type, value, body_);
    AppendMessage(body_, out);
  } catch (...) {
    // Nothing was written, so the peer must still be sent these definitions.
    out.resize(start);
    for (const Type* undone : added_) {
      sent_.erase(undone);
      keep_alive_.erase(undone);
    }
    next_id_ -= static_cast<int64_t>(added_.size());
    throw;
  }
  // One large value must not hold its memory for the life of the connection.
  if (body_.capacity() > (16 << 10)) std::string().swap(body_);
}

int64_t Encoder::IdOf(const Type& type) const {
  if (type.IsBuiltin()) return type.BuiltinId();
  return sent_.at(&type);
}

void Encoder::SendDefinitions(const TypePtr& type, std::string& out) {
  if (type->IsBuiltin() || sent_.count(type.get()) != 0) return;
  int64_t id = next_id_++;
  // Registered before the inner types so that a record that refers to itself
  // through a list ends the walk.
  sent_[type.get()] = id;
  keep_alive_[type.get()] = type;
  added_.push_back(type.get());
  if (type->kind == Kind::kList) {
    SendDefinitions(type->elem, out);
  } else {
    for (const Field& field : type->fields) SendDefinitions(field.type, out);
  }
  std::string body;
  WireWriter(body).Int(-id);
  EncodeDefinition(*type, id, body);
  AppendMessage(body, out);
}

// A definition is a record with one field set: field 1 holds a list type
// {common part, element id}, field 2 a record type {common part, fields}.
void Encoder::EncodeDefinition(const Type& type, int64_t id, std::string& body) const {
  WireWriter writer(body);
  writer.Uint(type.kind == Kind::kList ? 2 : 3);
  writer.Uint(1);  // common part
  int64_t last = -1;
  if (!type.name.empty()) {
    writer.Uint(1);
    writer.Text(type.name);
    last = 0;
  }
  writer.Uint(1 - last);
  writer.Int(id);
  writer.Uint(0);
  if (type.kind == Kind::kList) {
    writer.Uint(1);
    writer.Int(IdOf(*type.elem));
  } else if (!type.fields.empty()) {
    writer.Uint(1);
    writer.Uint(type.fields.size());
    for (const Field& field : type.fields) {
      if (!field.name.empty()) {
        writer.Uint(1);
        writer.Text(field.name);
      }
      writer.Uint(field.name.empty() ? 2 : 1);
      writer.Int(IdOf(*field.type));
      writer.Uint(0);
    }
  }
  writer.Uint(0);  // end of the list or record type
  writer.Uint(0);  // end of the definition
}

void Encoder::EncodeRecord(const Type& type, const Value& value, std::string& body) const {
  static const Record kEmpty;
  const Record& record =
      std::holds_alternative<std::monostate>(value.v) ? kEmpty : Expect<Record>(value);
  WireWriter writer(body);
  int64_t last = -1;
  for (size_t i = 0; i < type.fields.size(); ++i) {
    const Field& field = type.fields[i];
    static const Value kAbsent;
    const Value* field_value = record.Find(field.name);
    if (field_value == nullptr) field_value = &kAbsent;
    if (IsOmitted(*field.type, *field_value)) continue;
    writer.Uint(static_cast<uint64_t>(static_cast<int64_t>(i) - last));
    last = static_cast<int64_t>(i);
    EncodeElement(*field.type, *field_value, body);
  }
  writer.Uint(0);
}

void Encoder::EncodeElement(const Type& type, const Value& value, std::string& body) const {
  WireWriter writer(body);
  bool absent = std::holds_alternative<std::monostate>(value.v);
  switch (type.kind) {
    case Kind::kBool:
      writer.Bool(!absent && Expect<bool>(value));
      return;
    case Kind::kInt:
      writer.Int(absent ? 0 : Expect<int64_t>(value));
      return;
    case Kind::kUint:
      writer.Uint(absent ? 0 : Expect<uint64_t>(value));
      return;
    case Kind::kFloat:
      writer.Float(absent ? 0.0 : Expect<double>(value));
      return;
    case Kind::kBytes:
      writer.Text(absent ? std::string() : Expect<Bytes>(value).data);
      return;
    case Kind::kText:
      writer.Text(absent ? std::string() : Expect<std::string>(value));
      return;
    case Kind::kList: {
      if (const Ints* numbers = value.As<Ints>()) {
        if (type.elem->kind != Kind::kInt)
          throw std::invalid_argument("value does not match its type");
        writer.Uint(numbers->size());
        for (int64_t number : *numbers) writer.Int(number);
        return;
      }
      static const List kEmpty;
      const List& list = absent ? kEmpty : Expect<List>(value);
      writer.Uint(list.size());
      for (const Value& element : list) EncodeElement(*type.elem, element, body);
      return;
    }
    case Kind::kRecord:
      EncodeRecord(type, value, body);
      return;
  }
}

}  // namespace rpc::gob
