// Scoped holders of libcrypto objects and memory blocks: each frees what it owns when it ends, on
// every path. Memory blocks are wiped when they are released, whatever their allocator, because
// they carry key material.
#pragma once

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace OpenSSLUtils {

// One memory block from one of the library's allocators; empty is null with size 0.
class OSSLMem {
 public:
  virtual ~OSSLMem() = default;
  // Frees the current block, then allocates `size` bytes; null (and empty) on failure.
  virtual void* Alloc(size_t size) = 0;
  virtual void Free() = 0;

  void* get() const { return ptr_; }
  void* operator()() const { return ptr_; }
  size_t Size() const { return size_; }

  OSSLMem(const OSSLMem&) = delete;
  OSSLMem& operator=(const OSSLMem&) = delete;

 protected:
  OSSLMem() = default;

  void* ptr_ = nullptr;
  size_t size_ = 0;
};

// The allocation and release of each kind of block; only these differ between the kinds.
struct OSSLPlainAllocator {
  static void* Allocate(size_t size) { return CRYPTO_malloc(size, __FILE__, __LINE__); }
  static void Release(void* ptr, size_t size) { CRYPTO_clear_free(ptr, size, __FILE__, __LINE__); }
};
struct OSSLPlainZeroAllocator {
  static void* Allocate(size_t size) { return CRYPTO_zalloc(size, __FILE__, __LINE__); }
  static void Release(void* ptr, size_t size) { CRYPTO_clear_free(ptr, size, __FILE__, __LINE__); }
};
struct OSSLSecureAllocator {
  static void* Allocate(size_t size) { return CRYPTO_secure_malloc(size, __FILE__, __LINE__); }
  static void Release(void* ptr, size_t size) {
    CRYPTO_secure_clear_free(ptr, size, __FILE__, __LINE__);
  }
};
struct OSSLSecureZeroAllocator {
  static void* Allocate(size_t size) { return CRYPTO_secure_zalloc(size, __FILE__, __LINE__); }
  static void Release(void* ptr, size_t size) {
    CRYPTO_secure_clear_free(ptr, size, __FILE__, __LINE__);
  }
};

template <class Allocator>
class OSSLMemOf : public OSSLMem {
 public:
  OSSLMemOf() = default;
  explicit OSSLMemOf(size_t size) { Alloc(size); }
  ~OSSLMemOf() override { Free(); }

  void* Alloc(size_t size) override {
    Free();
    ptr_ = size != 0 ? Allocator::Allocate(size) : nullptr;
    if (ptr_ != nullptr) size_ = size;
    return ptr_;
  }
  void Free() override {
    if (ptr_ != nullptr) Allocator::Release(ptr_, size_);
    ptr_ = nullptr;
    size_ = 0;
  }
};

// Contents undefined.
class OSSLBufferMem : public OSSLMemOf<OSSLPlainAllocator> {
  using OSSLMemOf::OSSLMemOf;
};
class OSSLZeroMem : public OSSLMemOf<OSSLPlainZeroAllocator> {
  using OSSLMemOf::OSSLMemOf;
};
// From the secure heap when one is set up (none is), else the ordinary heap; contents undefined.
class OSSLSecureBufferMem : public OSSLMemOf<OSSLSecureAllocator> {
  using OSSLMemOf::OSSLMemOf;
};
class OSSLSecureZeroMem : public OSSLMemOf<OSSLSecureZeroAllocator> {
  using OSSLMemOf::OSSLMemOf;
};

class OSSLCipherCtx {
 public:
  // A new context; null when the library cannot make one.
  OSSLCipherCtx() : ctx_(EVP_CIPHER_CTX_new()) {}
  explicit OSSLCipherCtx(EVP_CIPHER_CTX* adopted) : ctx_(adopted) {}
  ~OSSLCipherCtx() { EVP_CIPHER_CTX_free(ctx_); }
  OSSLCipherCtx(const OSSLCipherCtx&) = delete;
  OSSLCipherCtx& operator=(const OSSLCipherCtx&) = delete;

  EVP_CIPHER_CTX* get() const { return ctx_; }
  EVP_CIPHER_CTX* operator()() const { return ctx_; }

 private:
  EVP_CIPHER_CTX* ctx_;
};

class OSSLPKEYCtx {
 public:
  explicit OSSLPKEYCtx(EVP_PKEY_CTX* adopted) : ctx_(adopted) {}
  // A new context for the key (not adopted); null on failure.
  explicit OSSLPKEYCtx(EVP_PKEY* key);
  // A new context for an algorithm id (EVP_PKEY_X25519, EVP_PKEY_HKDF, ...).
  explicit OSSLPKEYCtx(int algorithm);
  ~OSSLPKEYCtx() { EVP_PKEY_CTX_free(ctx_); }
  OSSLPKEYCtx(const OSSLPKEYCtx&) = delete;
  OSSLPKEYCtx& operator=(const OSSLPKEYCtx&) = delete;

  EVP_PKEY_CTX* get() const { return ctx_; }
  EVP_PKEY_CTX* operator()() const { return ctx_; }

  // Key agreement of the held key with `peer`: the secret in a secure zero-filled block, or an
  // empty pointer on any failure.
  std::shared_ptr<OSSLMem> Derive(EVP_PKEY* peer);

 private:
  EVP_PKEY_CTX* ctx_;
};

class OSSLPKEY {
 public:
  OSSLPKEY() = default;
  explicit OSSLPKEY(EVP_PKEY* adopted) : key_(adopted) {}
  ~OSSLPKEY() { free(); }
  OSSLPKEY(const OSSLPKEY&) = delete;
  OSSLPKEY& operator=(const OSSLPKEY&) = delete;

  EVP_PKEY* get() const { return key_; }
  EVP_PKEY* operator()() const { return key_; }

  // Each of these first frees a held key; true when a key (or parameters) resulted.
  bool KeyGen(const OSSLPKEYCtx& ctx);
  bool ParamGen(const OSSLPKEYCtx& ctx, int curve);
  bool FromDERPrivateKey(const uint8_t* der, int length);
  bool FromDERPublicKey(const uint8_t* der, int length);

  // PKCS #8 and SubjectPublicKeyInfo in DER, in a secure zero-filled block; empty without a key
  // or on failure.
  std::shared_ptr<OSSLMem> ToDERPrivateKey() const;
  std::shared_ptr<OSSLMem> ToDERPublicKey() const;

  void free();

 private:
  EVP_PKEY* key_ = nullptr;
};

// A BIO chain: the holder frees its head alone until another BIO is pushed behind it, and the
// whole chain from then on.
class OSSLBIO {
 public:
  ~OSSLBIO();
  OSSLBIO(const OSSLBIO&) = delete;
  OSSLBIO& operator=(const OSSLBIO&) = delete;

  BIO* get() const { return bio_; }
  BIO* operator()() const { return bio_; }
  // Gives up ownership of the chain.
  BIO* release();
  // Appends `next`, which the chain then owns; without a head, `next` is freed.
  void Push(BIO* next);
  // The contents of the memory BIO of the chain; null and 0 when there are none.
  const uint8_t* GetPtr() const;
  long GetSize() const;

 protected:
  explicit OSSLBIO(BIO* bio) : bio_(bio) {}

 private:
  BIO* bio_;
  bool chain_ = false;
};

class OSSLMemBIO : public OSSLBIO {
 public:
  // A new growing memory sink.
  OSSLMemBIO();
  // A read-only source over the caller's data, which must outlive the holder; length -1 reads
  // up to the terminating zero.
  OSSLMemBIO(const void* data, int length);
  explicit OSSLMemBIO(BIO* adopted) : OSSLBIO(adopted) {}
};

class OSSLBase64BIO : public OSSLBIO {
 public:
  OSSLBase64BIO();
  explicit OSSLBase64BIO(BIO* adopted) : OSSLBIO(adopted) {}
};

}  // namespace OpenSSLUtils
