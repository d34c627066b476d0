/*
 * Exposes one string both as text and as a writable buffer, whose size is set at creation and
 * changes only when SetString replaces the content.
 */
#include "MutableCharString.h"

namespace BaseObject {

MutableCharString::MutableCharString(uint32_t length) : buffer_(length == 0 ? 1 : length, '\0') {}

bool MutableCharString::CreateInstance(uint32_t length, IMutableCharString** out) {
  return CreateRefCounted<MutableCharString>(out, length);
}

const char* MutableCharString::GetString() const { return buffer_.c_str(); }

uint32_t MutableCharString::GetLength() const { return static_cast<uint32_t>(buffer_.size()); }

// The buffer takes the new text's length: after "abc" replaces 16 characters, GetSize returns 3.
// Pointers obtained earlier may no longer be valid.
void MutableCharString::SetString(const char* text) { buffer_ = text != nullptr ? text : ""; }

char* MutableCharString::GetAccess() { return buffer_.data(); }

uint32_t MutableCharString::GetSize() const { return static_cast<uint32_t>(buffer_.size()); }

bool MutableCharString::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IMutableCharString*>(this), out);
  if (id == 2) return HandOut(static_cast<ICharString*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

}  // namespace BaseObject
