/*
 * Keeps a byte buffer whose size in use is tracked apart from its storage, so shrinking or freeing
 * changes only the size, and growing again within the storage allocates nothing.
 */
#include "MutableBlob.h"

#include <algorithm>
#include <new>

namespace BaseObject {

MutableBlob::MutableBlob(uint32_t size, bool* ok) {
  const bool allocated = Alloc(size);
  if (ok != nullptr) *ok = allocated;
}

bool MutableBlob::CreateInstance(IMutableBlob** out) { return CreateRefCounted<MutableBlob>(out); }

bool MutableBlob::CreateInstance(uint32_t size, IMutableBlob** out) {
  if (out == nullptr) return false;
  bool ok = false;
  MutableBlob* blob = new (std::nothrow) MutableBlob(size, &ok);
  if (blob == nullptr) return false;
  if (!ok) {
    // No reference was handed out yet, so the object is deleted directly.
    delete blob;
    return false;
  }
  blob->AddRef();
  *out = blob;
  return true;
}

const uint8_t* MutableBlob::GetPtr() const { return size_ == 0 ? nullptr : storage_.data(); }

uint32_t MutableBlob::GetSize() const { return size_; }

// After Alloc(8) and Alloc(4), Alloc(6) reuses the 8 stored bytes and zeroes bytes 4 and 5. A
// failed growth leaves size and content as they were.
bool MutableBlob::Alloc(uint32_t size) {
  if (size > storage_.size()) {
    try {
      storage_.resize(size);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // Bytes beyond the old size may hold what a larger size left behind; they must read as zero.
  if (size > size_) std::fill(storage_.begin() + size_, storage_.begin() + size, 0);
  size_ = size;
  return true;
}

void MutableBlob::Free() { size_ = 0; }

// Goes by the storage, not the size in use: after Free this still returns the buffer, while GetPtr
// returns null.
uint8_t* MutableBlob::GetAccess() { return storage_.empty() ? nullptr : storage_.data(); }

bool MutableBlob::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IMutableBlob*>(this), out);
  if (id == 2) return HandOut(static_cast<IBlob*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

}  // namespace BaseObject
