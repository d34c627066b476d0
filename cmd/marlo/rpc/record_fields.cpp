/*
 * Gives typed access to the fields of a decoded record. The constructor refuses a value that is
 * not a record, and the getters then look fields up by name. An absent field reads as empty, zero
 * or null, while one of the wrong kind throws an error naming the record and field. The record is
 * pointed to, not copied, so the value must outlive this object.
 */
#include "rpc/record_fields.h"

#include "rpc/gob/decode_error.h"

namespace rpc {

RecordFields::RecordFields(const gob::Value& value, std::string_view record_name)
    : record_(value.As<gob::Record>()), record_name_(record_name) {
  if (record_ == nullptr) {
    gob::ThrowValueError("decoding into local type " + record_name_ + ", received remote type " +
                         gob::KindName(value));
  }
}

// Returns null only for an absent field. Kinds are not converted: a field held as uint64_t makes
// Int throw, even if its number would fit.
template <typename T>
const T* RecordFields::Get(std::string_view name, const char* want) const {
  const gob::Value* field = record_->Find(name);
  if (field == nullptr) return nullptr;
  const T* held = field->As<T>();
  if (held == nullptr) {
    gob::ThrowValueError("wrong type for field " + record_name_ + "." + std::string(name) +
                         ": want " + want + ", received " + gob::KindName(*field));
  }
  return held;
}

std::string RecordFields::Text(std::string_view name) const {
  const std::string* text = Get<std::string>(name, "string");
  return text ? *text : std::string();
}

std::string RecordFields::Bytes(std::string_view name) const {
  const gob::Bytes* bytes = Get<gob::Bytes>(name, "bytes");
  return bytes ? bytes->data : std::string();
}

int64_t RecordFields::Int(std::string_view name) const {
  const int64_t* number = Get<int64_t>(name, "int");
  return number ? *number : 0;
}

uint64_t RecordFields::Uint(std::string_view name) const {
  const uint64_t* number = Get<uint64_t>(name, "uint");
  return number ? *number : 0;
}

// The list still belongs to the record. A field held as gob::Ints is another kind and throws here.
const gob::List* RecordFields::List(std::string_view name) const {
  return Get<gob::List>(name, "list");
}

std::vector<int64_t> RecordFields::IntList(std::string_view name) const {
  const gob::Value* field = record_->Find(name);
  if (field != nullptr) {
    // Tried before List(), which would refuse the compact form.
    if (const gob::Ints* decoded = field->As<gob::Ints>()) return *decoded;
  }
  std::vector<int64_t> numbers;
  const gob::List* list = List(name);
  if (list == nullptr) return numbers;
  numbers.reserve(list->size());
  for (const gob::Value& element : *list) {
    const int64_t* number = element.As<int64_t>();
    // One element of another kind fails the whole field; nothing is skipped or returned in part.
    if (number == nullptr) {
      gob::ThrowValueError("wrong type for field " + record_name_ + "." + std::string(name) +
                           ": want []int64, received element " + gob::KindName(element));
    }
    numbers.push_back(*number);
  }
  return numbers;
}

}  // namespace rpc
