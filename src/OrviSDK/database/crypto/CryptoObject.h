// The reference-counted crypto objects. Blocks are shared, not copied: a block lives until the
// last object holding it lets it go, and is then wiped and freed.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "RefCountedObject.h"
#include "crypto/ICryptoObject.h"
#include "crypto/OpenSSLUtils.h"

namespace CryptoObject {

using SharedBlock = std::shared_ptr<OpenSSLUtils::OSSLMem>;

// GetPtr and GetSize over one shared block, for every block-holding class.
template <class Interface>
class CryptoBlockObject : public BaseObject::RefCountedObject<Interface> {
 public:
  const uint8_t* GetPtr() const override {
    return block_ ? static_cast<const uint8_t*>(block_->get()) : nullptr;
  }
  uint32_t GetSize() const override { return block_ ? static_cast<uint32_t>(block_->Size()) : 0; }

 protected:
  explicit CryptoBlockObject(SharedBlock block) : block_(std::move(block)) {}

  SharedBlock block_;
};

// The replaceable block of the mutable classes.
template <class Interface>
class CryptoMutableBlockObject : public CryptoBlockObject<Interface> {
 public:
  bool Alloc(uint32_t size) override;
  void Free() override { this->block_.reset(); }
  uint8_t* GetAccess() override {
    return this->block_ ? static_cast<uint8_t*>(this->block_->get()) : nullptr;
  }

 protected:
  using CryptoBlockObject<Interface>::CryptoBlockObject;
};

class CryptoMem : public CryptoBlockObject<BaseObject::ICryptoMem> {
 public:
  explicit CryptoMem(SharedBlock block) : CryptoBlockObject(std::move(block)) {}
  // False for a null out, an empty block or no memory.
  static bool CreateInstance(SharedBlock block, BaseObject::ICryptoMem** out);
  // Ids 0 and 1.
  bool QueryInterface(const uint32_t& id, void** out) override;
};

class CryptoMutableMem : public CryptoMutableBlockObject<BaseObject::ICryptoMutableMem> {
 public:
  explicit CryptoMutableMem(SharedBlock block) : CryptoMutableBlockObject(std::move(block)) {}
  static bool CreateInstance(BaseObject::ICryptoMutableMem** out);
  // False for a null out or size 0; made, empty, when the block cannot be allocated.
  static bool CreateInstance(uint32_t size, BaseObject::ICryptoMutableMem** out);
  // Ids 0, 1 and 2 (ICryptoMem).
  bool QueryInterface(const uint32_t& id, void** out) override;
};

class CryptoKey : public CryptoBlockObject<BaseObject::ICryptoKey> {
 public:
  CryptoKey(int32_t type, SharedBlock block) : CryptoBlockObject(std::move(block)), type_(type) {}
  static bool CreateInstance(int32_t type, SharedBlock block, BaseObject::ICryptoKey** out);
  int32_t GetType() const override { return type_; }
  // Ids 0 and 1.
  bool QueryInterface(const uint32_t& id, void** out) override;

 private:
  int32_t type_;
};

class CryptoMutableKey : public CryptoMutableBlockObject<BaseObject::ICryptoMutableKey> {
 public:
  CryptoMutableKey(int32_t type, SharedBlock block)
      : CryptoMutableBlockObject(std::move(block)), type_(type) {}
  // An empty key of that type.
  static bool CreateInstance(int32_t type, BaseObject::ICryptoMutableKey** out);
  // A zero-filled key of `size` bytes; empty with type 0 when the block cannot be allocated.
  static bool CreateInstance(int32_t type, uint32_t size, BaseObject::ICryptoMutableKey** out);
  int32_t GetType() const override { return type_; }
  // Ids 0, 1 and 2 (ICryptoKey).
  bool QueryInterface(const uint32_t& id, void** out) override;

 private:
  int32_t type_;
};

// A read-only IBlob view that keeps one reference to the object it shows.
template <class Source>
class CryptoBlobView : public BaseObject::RefCountedObject<BaseObject::IBlob> {
 public:
  explicit CryptoBlobView(Source* source) : source_(source) {}
  const uint8_t* GetPtr() const override { return source_ ? source_->GetPtr() : nullptr; }
  uint32_t GetSize() const override { return source_ ? source_->GetSize() : 0; }
  // Ids 0 and 1.
  bool QueryInterface(const uint32_t& id, void** out) override {
    if (id == 1) return HandOut(static_cast<BaseObject::IBlob*>(this), out);
    return RefCountedObject::QueryInterface(id, out);
  }

 private:
  BaseObject::scoped_refptr<Source> source_;
};

class CryptoMemBlob : public CryptoBlobView<BaseObject::ICryptoMem> {
 public:
  using CryptoBlobView::CryptoBlobView;
  // False when either pointer is null.
  static bool CreateInstance(BaseObject::ICryptoMem* mem, BaseObject::IBlob** out);
};

class CryptoKeyBlob : public CryptoBlobView<BaseObject::ICryptoKey> {
 public:
  using CryptoBlobView::CryptoBlobView;
  static bool CreateInstance(BaseObject::ICryptoKey* key, BaseObject::IBlob** out);
};

class CryptoCipherCtx : public BaseObject::RefCountedObject<BaseObject::ICryptoCipherCtx> {
 public:
  explicit CryptoCipherCtx(std::shared_ptr<OpenSSLUtils::OSSLCipherCtx> ctx)
      : ctx_(std::move(ctx)) {}
  // False for a null out or an empty pointer.
  static bool CreateInstance(std::shared_ptr<OpenSSLUtils::OSSLCipherCtx> ctx,
                             BaseObject::ICryptoCipherCtx** out);
  // A new context; made even when the library gave none, and GetCtx is then null.
  static bool CreateInstance(BaseObject::ICryptoCipherCtx** out);
  EVP_CIPHER_CTX* GetCtx() const override { return ctx_ ? ctx_->get() : nullptr; }

 private:
  std::shared_ptr<OpenSSLUtils::OSSLCipherCtx> ctx_;
};

}  // namespace CryptoObject
