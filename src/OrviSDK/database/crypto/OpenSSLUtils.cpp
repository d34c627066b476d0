/*
 * Generates, parses, exports and derives keys through libcrypto, and manages the BIO chains these
 * conversions run over. Exported key bytes are first written to a memory BIO and then copied into
 * a secure zero-filled block, which the caller holds through a shared pointer. Generation and
 * parsing drop the held key before they try anything, so a failed call leaves the holder empty
 * instead of keeping the old key. Failures are reported as false, null or 0.
 */
#include "crypto/OpenSSLUtils.h"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <new>

namespace OpenSSLUtils {

namespace {

// Copies the memory BIO's contents into a new secure zero-filled block.
std::shared_ptr<OSSLMem> CopyToSecureBlock(const OSSLMemBIO& bio) {
  const uint8_t* bytes = bio.GetPtr();
  const long size = bio.GetSize();
  // The bytes belong to the BIO and end with it, hence the copy; an empty BIO yields no block.
  if (bytes == nullptr || size <= 0) return nullptr;
  try {
    auto block = std::make_shared<OSSLSecureZeroMem>(static_cast<size_t>(size));
    if (block->get() == nullptr) return nullptr;
    std::memcpy(block->get(), bytes, static_cast<size_t>(size));
    return block;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

OSSLPKEYCtx::OSSLPKEYCtx(EVP_PKEY* key)
    : ctx_(key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr) {}

OSSLPKEYCtx::OSSLPKEYCtx(int algorithm) : ctx_(EVP_PKEY_CTX_new_id(algorithm, nullptr)) {}

std::shared_ptr<OSSLMem> OSSLPKEYCtx::Derive(EVP_PKEY* peer) {
  if (ctx_ == nullptr || peer == nullptr) return nullptr;
  if (EVP_PKEY_derive_init(ctx_) <= 0 || EVP_PKEY_derive_set_peer(ctx_, peer) <= 0) return nullptr;
  size_t length = 0;
  // Called without a buffer, the library only reports the secret's size; the second call fills the
  // block.
  if (EVP_PKEY_derive(ctx_, nullptr, &length) <= 0 || length == 0) return nullptr;
  try {
    auto secret = std::make_shared<OSSLSecureZeroMem>(length);
    if (secret->get() == nullptr) return nullptr;
    size_t written = length;
    // A secret shorter than the block would leave trailing zeros that Size() counts as key bytes,
    // so a differing length is a failure.
    if (EVP_PKEY_derive(ctx_, static_cast<unsigned char*>(secret->get()), &written) <= 0 ||
        written != length) {
      return nullptr;
    }
    return secret;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool OSSLPKEY::KeyGen(const OSSLPKEYCtx& ctx) {
  free();
  if (ctx.get() == nullptr || EVP_PKEY_keygen_init(ctx.get()) <= 0) return false;
  return EVP_PKEY_keygen(ctx.get(), &key_) > 0 && key_ != nullptr;
}

bool OSSLPKEY::ParamGen(const OSSLPKEYCtx& ctx, int curve) {
  free();
  if (ctx.get() == nullptr || EVP_PKEY_paramgen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), curve) <= 0) {
    return false;
  }
  return EVP_PKEY_paramgen(ctx.get(), &key_) > 0 && key_ != nullptr;
}

bool OSSLPKEY::FromDERPrivateKey(const uint8_t* der, int length) {
  free();
  if (der == nullptr || length <= 0) return false;
  OSSLMemBIO source(der, length);
  if (source.get() == nullptr) return false;
  key_ = d2i_PrivateKey_bio(source.get(), nullptr);
  return key_ != nullptr;
}

bool OSSLPKEY::FromDERPublicKey(const uint8_t* der, int length) {
  free();
  if (der == nullptr || length <= 0) return false;
  OSSLMemBIO source(der, length);
  if (source.get() == nullptr) return false;
  key_ = d2i_PUBKEY_bio(source.get(), nullptr);
  return key_ != nullptr;
}

std::shared_ptr<OSSLMem> OSSLPKEY::ToDERPrivateKey() const {
  if (key_ == nullptr) return nullptr;
  // Without a cipher or passphrase the PKCS #8 structure is written unencrypted, which lets
  // FromDERPrivateKey read it back without one.
  OSSLMemBIO sink;
  if (sink.get() == nullptr ||
      i2d_PKCS8PrivateKey_bio(sink.get(), key_, nullptr, nullptr, 0, nullptr, nullptr) <= 0) {
    return nullptr;
  }
  return CopyToSecureBlock(sink);
}

std::shared_ptr<OSSLMem> OSSLPKEY::ToDERPublicKey() const {
  if (key_ == nullptr) return nullptr;
  OSSLMemBIO sink;
  if (sink.get() == nullptr || i2d_PUBKEY_bio(sink.get(), key_) <= 0) return nullptr;
  return CopyToSecureBlock(sink);
}

void OSSLPKEY::free() {
  EVP_PKEY_free(key_);
  // Cleared so that a later call or the destructor does not free the same key again.
  key_ = nullptr;
}

OSSLBIO::~OSSLBIO() {
  // BIO_free leaves the BIOs linked behind the head alone, so a chain needs BIO_free_all.
  if (chain_) {
    BIO_free_all(bio_);
  } else {
    BIO_free(bio_);
  }
}

BIO* OSSLBIO::release() {
  BIO* bio = bio_;
  bio_ = nullptr;
  chain_ = false;
  return bio;
}

void OSSLBIO::Push(BIO* next) {
  if (bio_ == nullptr) {
    // Push takes ownership of `next` in either case, so without a head it has to be freed here.
    BIO_free_all(next);
    return;
  }
  BIO_push(bio_, next);
  chain_ = true;
}

const uint8_t* OSSLBIO::GetPtr() const {
  char* data = nullptr;
  // A filter BIO passes this query on to the BIO behind it, so a Base64 head reports the memory
  // sink's contents.
  if (bio_ == nullptr || BIO_get_mem_data(bio_, &data) <= 0) return nullptr;
  return reinterpret_cast<const uint8_t*>(data);
}

long OSSLBIO::GetSize() const {
  char* data = nullptr;
  if (bio_ == nullptr) return 0;
  const long size = BIO_get_mem_data(bio_, &data);
  return size > 0 && data != nullptr ? size : 0;
}

OSSLMemBIO::OSSLMemBIO() : OSSLBIO(BIO_new(BIO_s_mem())) {}

OSSLMemBIO::OSSLMemBIO(const void* data, int length)
    : OSSLBIO(data != nullptr ? BIO_new_mem_buf(data, length) : nullptr) {}

OSSLBase64BIO::OSSLBase64BIO() : OSSLBIO(BIO_new(BIO_f_base64())) {}

}  // namespace OpenSSLUtils
