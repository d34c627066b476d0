// Interfaces of the reference-counted crypto objects: memory blocks and keys that may be shared
// between several objects, and the cipher context of a streaming encryption.
#pragma once

#include <openssl/types.h>

#include <cstdint>

#include "OrviSDK/BaseObject.h"

namespace BaseObject {

class ICryptoMem : public IRefCountedObject {
 public:
  // Null and 0 when no block is held.
  virtual const uint8_t* GetPtr() const = 0;
  virtual uint32_t GetSize() const = 0;
};

class ICryptoMutableMem : public ICryptoMem {
 public:
  // False for size 0 (the block stays). Otherwise the old block is let go and a new, not
  // zero-filled one is made; false, and empty, when that fails.
  virtual bool Alloc(uint32_t size) = 0;
  virtual void Free() = 0;
  virtual uint8_t* GetAccess() = 0;
};

// Key types in use.
constexpr int32_t kCryptoKeyPrivateDER = 2;
constexpr int32_t kCryptoKeyPublicDER = 3;
constexpr int32_t kCryptoKeySharedSecret = 6;

class ICryptoKey : public ICryptoMem {
 public:
  virtual int32_t GetType() const = 0;
};

class ICryptoMutableKey : public ICryptoKey {
 public:
  virtual bool Alloc(uint32_t size) = 0;
  virtual void Free() = 0;
  virtual uint8_t* GetAccess() = 0;
};

class ICryptoCipherCtx : public IRefCountedObject {
 public:
  // Null when the library could not make the context.
  virtual EVP_CIPHER_CTX* GetCtx() const = 0;
};

}  // namespace BaseObject
