/*
 * Copies bytes into a reference-counted object that callers read through IBlob. The constructor
 * catches a failed allocation and turns it into a flag, which CreateInstance passes on as a false
 * return value.
 */
#include "Blob.h"

#include <new>

namespace BaseObject {

Blob::Blob(const void* bytes, uint32_t size, bool* ok) {
  bool allocated = true;
  if (size != 0) {
    try {
      const uint8_t* begin = static_cast<const uint8_t*>(bytes);
      bytes_.assign(begin, begin + size);
    } catch (const std::bad_alloc&) {
      allocated = false;
    }
  }
  if (ok != nullptr) *ok = allocated;
}

bool Blob::CreateInstance(const void* bytes, uint32_t size, IBlob** out) {
  if (out == nullptr) return false;
  bool ok = false;
  Blob* blob = new (std::nothrow) Blob(bytes, size, &ok);
  if (blob == nullptr) return false;
  if (!ok) {
    delete blob;
    return false;
  }
  // The reference taken here goes to the caller with the pointer; on failure *out keeps its old
  // value.
  blob->AddRef();
  *out = blob;
  return true;
}

const uint8_t* Blob::GetPtr() const { return bytes_.empty() ? nullptr : bytes_.data(); }

uint32_t Blob::GetSize() const { return static_cast<uint32_t>(bytes_.size()); }

bool Blob::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IBlob*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

}  // namespace BaseObject
