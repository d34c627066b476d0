/*
 * Keeps its own copy of a C string and hands it out through ICharString, from CreateInstance or
 * from QueryInterface with id 1.
 */
#include "CharString.h"

namespace BaseObject {

// A std::string must not be built from a null pointer, so null is replaced first.
CharString::CharString(const char* text) : text_(text != nullptr ? text : "") {}

bool CharString::CreateInstance(const char* text, ICharString** out) {
  return CreateRefCounted<CharString>(out, text);
}

const char* CharString::GetString() const { return text_.c_str(); }

uint32_t CharString::GetLength() const { return static_cast<uint32_t>(text_.size()); }

bool CharString::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<ICharString*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

}  // namespace BaseObject
