/*
 * Creates the reference-counted holders of secret bytes, keys and cipher contexts, and answers
 * interface queries on them. The read-only holders take a finished block and refuse an empty one.
 * The mutable ones may start without a block and get one later through Alloc, so code using them
 * must allow for a missing block. Factories report failure by returning false, and running out of
 * memory while a block or context is made does not leave this code as an exception.
 */
#include "crypto/CryptoObject.h"

#include <new>

namespace CryptoObject {

namespace {

using OpenSSLUtils::OSSLSecureBufferMem;
using OpenSSLUtils::OSSLSecureZeroMem;

// A new block of `size` bytes, or empty when either the holder or the block cannot be made.
template <class Block>
SharedBlock MakeCryptoBlock(uint32_t size) {
  try {
    auto block = std::make_shared<Block>(size);
    if (block->get() == nullptr) return nullptr;
    return block;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

template <class Interface>
bool CryptoMutableBlockObject<Interface>::Alloc(uint32_t size) {
  // Size 0 is refused before anything changes, so the old block stays. Past this point the old
  // block is let go first: an object holding 32 bytes keeps them after Alloc(0), but has none
  // after an Alloc(64) that fails.
  if (size == 0) return false;
  this->block_.reset();
  this->block_ = MakeCryptoBlock<OSSLSecureBufferMem>(size);
  return this->block_ != nullptr;
}

// Alloc is defined in this source file, so other files can link to it only for the interfaces
// instantiated here; a further Interface needs its own line.
template class CryptoMutableBlockObject<BaseObject::ICryptoMutableMem>;
template class CryptoMutableBlockObject<BaseObject::ICryptoMutableKey>;

bool CryptoMem::CreateInstance(SharedBlock block, BaseObject::ICryptoMem** out) {
  if (!block) return false;
  return BaseObject::CreateRefCounted<CryptoMem>(out, std::move(block));
}

bool CryptoMem::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<BaseObject::ICryptoMem*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

bool CryptoMutableMem::CreateInstance(BaseObject::ICryptoMutableMem** out) {
  return BaseObject::CreateRefCounted<CryptoMutableMem>(out, nullptr);
}

bool CryptoMutableMem::CreateInstance(uint32_t size, BaseObject::ICryptoMutableMem** out) {
  if (size == 0) return false;
  return BaseObject::CreateRefCounted<CryptoMutableMem>(out,
                                                        MakeCryptoBlock<OSSLSecureBufferMem>(size));
}

bool CryptoMutableMem::QueryInterface(const uint32_t& id, void** out) {
  // Ids are local to each class: 1 is ICryptoMutableMem here but ICryptoMem on CryptoMem. The cast
  // selects the right base pointer before its type is lost in the void pointer.
  if (id == 1) return HandOut(static_cast<BaseObject::ICryptoMutableMem*>(this), out);
  if (id == 2) return HandOut(static_cast<BaseObject::ICryptoMem*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

bool CryptoKey::CreateInstance(int32_t type, SharedBlock block, BaseObject::ICryptoKey** out) {
  if (!block) return false;
  return BaseObject::CreateRefCounted<CryptoKey>(out, type, std::move(block));
}

bool CryptoKey::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<BaseObject::ICryptoKey*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

bool CryptoMutableKey::CreateInstance(int32_t type, BaseObject::ICryptoMutableKey** out) {
  return BaseObject::CreateRefCounted<CryptoMutableKey>(out, type, nullptr);
}

bool CryptoMutableKey::CreateInstance(int32_t type, uint32_t size,
                                      BaseObject::ICryptoMutableKey** out) {
  if (size == 0) return false;
  SharedBlock block = MakeCryptoBlock<OSSLSecureZeroMem>(size);
  // A failed allocation does not stop creation; the key is then made with type 0 and no block.
  // Asking for type 5 and 32 bytes gives either both or neither.
  const int32_t keptType = block ? type : 0;
  return BaseObject::CreateRefCounted<CryptoMutableKey>(out, keptType, std::move(block));
}

bool CryptoMutableKey::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<BaseObject::ICryptoMutableKey*>(this), out);
  if (id == 2) return HandOut(static_cast<BaseObject::ICryptoKey*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

bool CryptoMemBlob::CreateInstance(BaseObject::ICryptoMem* mem, BaseObject::IBlob** out) {
  // Only the pointer is checked, not whether the object holds a block yet.
  if (mem == nullptr) return false;
  return BaseObject::CreateRefCounted<CryptoMemBlob>(out, mem);
}

bool CryptoKeyBlob::CreateInstance(BaseObject::ICryptoKey* key, BaseObject::IBlob** out) {
  if (key == nullptr) return false;
  return BaseObject::CreateRefCounted<CryptoKeyBlob>(out, key);
}

bool CryptoCipherCtx::CreateInstance(std::shared_ptr<OpenSSLUtils::OSSLCipherCtx> ctx,
                                     BaseObject::ICryptoCipherCtx** out) {
  if (!ctx) return false;
  return BaseObject::CreateRefCounted<CryptoCipherCtx>(out, std::move(ctx));
}

bool CryptoCipherCtx::CreateInstance(BaseObject::ICryptoCipherCtx** out) {
  // Checked first so that no context is allocated without a place to return it.
  if (out == nullptr) return false;
  std::shared_ptr<OpenSSLUtils::OSSLCipherCtx> ctx;
  try {
    ctx = std::make_shared<OpenSSLUtils::OSSLCipherCtx>();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return CreateInstance(std::move(ctx), out);
}

}  // namespace CryptoObject
