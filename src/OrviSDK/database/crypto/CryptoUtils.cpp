/*
 * Runs libcrypto's cipher, digest, BIO and key calls behind functions that return small integer
 * codes. The GCM functions share one path: GcmBegin sets up the context, GcmUpdate passes data,
 * and a finish helper makes or checks the tag. One-shot forms run it on a local context, streaming
 * forms on one the caller keeps between calls, in the order start, updates, end. CBC and ECB share
 * BlockModeCipher and differ in cipher, IV and log texts. A CryptoCallSite carries the public
 * function's name down to the helpers for their error records.
 */
#include "crypto/CryptoUtils.h"

#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "LogMessage.h"
#include "MutableBlob.h"
#include "MutableCharString.h"
#include "crypto/CryptoObject.h"
#include "crypto/OpenSSLUtils.h"

namespace CryptoUtils {

namespace {

using BaseObject::scoped_refptr;

// The operation that logs a failed step, and whether it works on a caller's context (the
// streaming forms), whose calls name it "ctx" rather than "ctx.get()".
struct CryptoCallSite {
  // Set from __func__ in the public function, so a record names the operation the caller used,
  // while its line number points at the step that failed inside the helper.
  const char* function;
  bool streaming;

  // One ERROR record: the library call and its return value; never any argument's contents.
  int Fail(int line, const char* text, int rc) const {
    // The texts are shared constants, so the renaming works on a copy. For a streaming site
    // "EVP_EncryptUpdate(ctx.get(), nullptr, ..." is logged as "EVP_EncryptUpdate(ctx, nullptr,
    // ...".
    std::string call = text;
    const std::string held = "ctx.get()";
    if (streaming) {
      for (size_t at = call.find(held); at != std::string::npos; at = call.find(held, at)) {
        call.replace(at, held.size(), "ctx");
      }
    }
    // The text ends in a colon and the return value follows it directly. The constant -1 lets a
    // caller log and leave in one statement: return site.Fail(...).
    Logger::LogMessage(__FILE__, function, line, hv_utility::LS_ERROR).stream() << call << rc;
    return -1;
  }
};

// Log texts for the GCM steps, one table per direction. The tables are filled by position, so a
// field added or moved here must be added or moved in both. The texts name the Encrypt or Decrypt
// calls, while the code makes the matching EVP_Cipher calls with a direction flag.
struct GcmStepTexts {
  const char* selectCipher;
  const char* ivLength;
  const char* keyAndIv;
  const char* aad;
  const char* data;
  const char* finish;
  const char* tag;
};

constexpr GcmStepTexts kGcmEncryptTexts = {
    "EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr):",
    "EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, ivLen, nullptr):",
    "EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key32, iv):",
    "EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad, aadLen):",
    "EVP_EncryptUpdate(ctx.get(), ciphertext, &len, plaintext, plaintextLen):",
    "EVP_EncryptFinal_ex(ctx.get(), ciphertext + len, &len):",
    "EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagLen, tag):"};

// The finish entry is null and must not be passed to Fail, which builds a std::string from its
// text. When decrypting, the tag step runs before the final step, although its field comes after
// it.
constexpr GcmStepTexts kGcmDecryptTexts = {
    "EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr):",
    "EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, ivLen, nullptr):",
    "EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key32, iv):",
    "EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad, aadLen):",
    "EVP_DecryptUpdate(ctx.get(), plaintext, &len, ciphertext, ciphertextLen):",
    nullptr,  // a failing final decryption step is a rejected tag, which is not logged
    "EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagLen, (void *)tag):"};

// The same idea for CBC and ECB, which have no IV length, additional data or tag. BlockModeCipher
// reads finish only when encrypting, so the null is never turned into a string.
struct BlockModeTexts {
  const char* init;
  const char* data;
  const char* finish;  // null when decrypting: a failing final step is not logged
};

// CBC and ECB make the same data and final calls, so their tables share these texts and differ
// only in the init line.
constexpr const char* kEncryptDataText =
    "EVP_EncryptUpdate(ctx.get(), ciphertext, &len, plaintext, plaintextLen):";
constexpr const char* kEncryptFinishText =
    "EVP_EncryptFinal_ex(ctx.get(), ciphertext + len, &len):";
constexpr const char* kDecryptDataText =
    "EVP_DecryptUpdate(ctx.get(), plaintext, &len, ciphertext, ciphertextLen):";

constexpr BlockModeTexts kCbcEncryptTexts = {
    "EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key32, iv16):", kEncryptDataText,
    kEncryptFinishText};
constexpr BlockModeTexts kCbcDecryptTexts = {
    "EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key32, iv16):", kDecryptDataText,
    nullptr};
constexpr BlockModeTexts kEcbEncryptTexts = {
    "EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key32, iv32):", kEncryptDataText,
    kEncryptFinishText};
constexpr BlockModeTexts kEcbDecryptTexts = {
    "EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key32, iv32):", kDecryptDataText,
    nullptr};

// A pointer `offset` bytes into a buffer that may be null when nothing goes into it.
uint8_t* CryptoBytesAt(uint8_t* buffer, int offset) {
  // Null stays null, because adding an offset to a null pointer is not defined unless the offset
  // is 0. With a real buffer this is the place just after the bytes already written.
  return buffer != nullptr ? buffer + offset : nullptr;
}

// Unauthenticated or badly padded plaintext is never left for the caller.
void WipeCryptoOutput(uint8_t* buffer, int length) {
  // OPENSSL_cleanse is used because a plain memset on a buffer that is not read again may be
  // optimised away. The length test also keeps a negative int from becoming a huge size_t.
  if (buffer != nullptr && length > 0) OPENSSL_cleanse(buffer, static_cast<size_t>(length));
}

// Data of `length` bytes needs both pointers.
bool CryptoDataPointersMissing(const void* in, int length, const void* out) {
  // A length of 0 passes with null pointers, so empty messages need no dummy buffers.
  return length > 0 && (in == nullptr || out == nullptr);
}

// Brings a context to the point where data can follow, for both the one-shot and the streaming
// forms. The caller has already checked key32 and iv for null. Returns 0, or -1 after logging the
// step that failed.
int GcmBegin(EVP_CIPHER_CTX* ctx, bool encrypt, const CryptoCallSite& site, const uint8_t* aad,
             int aadLen, const uint8_t* key32, const uint8_t* iv, int ivLen) {
  const GcmStepTexts& texts = encrypt ? kGcmEncryptTexts : kGcmDecryptTexts;
  const int enc = encrypt ? 1 : 0;
  // Chooses the cipher alone, without key or IV. The IV length can only be set once the context
  // knows it is GCM, and it must be set before the IV is read, since GCM otherwise assumes 12
  // bytes. With a 16-byte IV given in this first call, the last 4 bytes would be ignored.
  int rc = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc);
  if (rc <= 0) return site.Fail(__LINE__, texts.selectCipher, rc);
  rc = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, ivLen, nullptr);
  if (rc <= 0) return site.Fail(__LINE__, texts.ivLength, rc);
  // The null cipher keeps the one chosen above; this call only adds the key and the IV, of which
  // ivLen bytes are now read.
  rc = EVP_CipherInit_ex(ctx, nullptr, nullptr, key32, iv, enc);
  if (rc <= 0) return site.Fail(__LINE__, texts.keyAndIv, rc);
  int len = 0;
  // A null output marks the input as additional data: it is covered by the tag but produces no
  // output. It has to go in before the first byte of the message.
  rc = EVP_CipherUpdate(ctx, nullptr, &len, aad, aadLen);
  if (rc <= 0) return site.Fail(__LINE__, texts.aad, rc);
  return 0;
}

// The output pointer is never null here when there is data: a null output would make the
// library take the data as additional data.
int GcmUpdate(EVP_CIPHER_CTX* ctx, bool encrypt, const CryptoCallSite& site, const uint8_t* in,
              int inLen, uint8_t* out, int* written) {
  *written = 0;
  // Without data the library is not called at all, so in and out may both be null and *written
  // stays 0.
  if (inLen == 0) return 0;
  const int rc = EVP_CipherUpdate(ctx, out, written, in, inLen);
  if (rc <= 0) {
    return site.Fail(__LINE__, encrypt ? kGcmEncryptTexts.data : kGcmDecryptTexts.data, rc);
  }
  return 0;
}

// Closes the encryption and then fetches the tag, in that order, because the tag is complete only
// after the final step. GCM does not pad, so the final step adds no bytes and *written comes back
// as 0.
int GcmEncryptFinish(EVP_CIPHER_CTX* ctx, const CryptoCallSite& site, uint8_t* out, int* written,
                     uint8_t* tag, int tagLen) {
  int rc = EVP_CipherFinal_ex(ctx, out, written);
  if (rc <= 0) return site.Fail(__LINE__, kGcmEncryptTexts.finish, rc);
  rc = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tagLen, tag);
  if (rc <= 0) return site.Fail(__LINE__, kGcmEncryptTexts.tag, rc);
  return 0;
}

// Gives the expected tag to the context first, because the final step is what compares it with the
// computed one. A mismatch returns -4, which lets callers tell rejected data from a library step
// that broke (-1).
int GcmDecryptFinish(EVP_CIPHER_CTX* ctx, const CryptoCallSite& site, const uint8_t* tag,
                     int tagLen, uint8_t* out, int* written) {
  // The control call takes a non-const pointer for all its uses; setting the tag only reads from
  // it.
  const int rc = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tagLen, const_cast<uint8_t*>(tag));
  if (rc <= 0) return site.Fail(__LINE__, kGcmDecryptTexts.tag, rc);
  if (EVP_CipherFinal_ex(ctx, out, written) <= 0) return -4;
  return 0;
}

// One whole CBC or ECB operation on its own context. The iv may be null here because ECB has none,
// so the CBC functions check theirs before calling. The output length is reported only on success.
int BlockModeCipher(const CryptoCallSite& site, const EVP_CIPHER* cipher, bool encrypt,
                    const BlockModeTexts& texts, const uint8_t* in, int inLen, const uint8_t* key32,
                    const uint8_t* iv, bool padding, uint8_t* out, int* outLen) {
  if (key32 == nullptr || CryptoDataPointersMissing(in, inLen, out)) return -3;
  OpenSSLUtils::OSSLCipherCtx ctx;
  if (ctx.get() == nullptr) return -2;
  int rc = EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key32, iv, encrypt ? 1 : 0);
  if (rc <= 0) return site.Fail(__LINE__, texts.init, rc);
  // Padding is on by default in a new context, so only the unpadded case needs a call. It comes
  // after the init and before any data.
  if (!padding) EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int len = 0;
  // An empty input goes straight to the final step. Encrypting with padding then still gives one
  // full block of 16 bytes; decrypting nothing with padding fails with -4, since a padding block
  // is required.
  if (inLen != 0) {
    rc = EVP_CipherUpdate(ctx.get(), out, &len, in, inLen);
    if (rc <= 0) {
      // The failed call does not reliably tell how much it wrote, so the wipe covers the whole
      // input length rather than len.
      if (!encrypt) WipeCryptoOutput(out, inLen);
      return site.Fail(__LINE__, texts.data, rc);
    }
  }
  int finalLen = 0;
  // Writes what the update held back. Encrypting 20 bytes with padding gives 16 from the update
  // and 16 here, 32 in all. Decrypting those 32 gives 16 from the update, which keeps the last
  // block until its padding can be checked, and 4 here, so *outLen is 20.
  rc = EVP_CipherFinal_ex(ctx.get(), CryptoBytesAt(out, len), &finalLen);
  if (rc <= 0) {
    // The same failure has two meanings. When encrypting it comes from an unpadded input that is
    // not a multiple of 16 and is logged as -1; when decrypting it may just be a wrong key or
    // damaged data, so it is -4 without a record.
    if (encrypt) return site.Fail(__LINE__, texts.finish, rc);
    WipeCryptoOutput(out, len);
    return -4;
  }
  if (outLen != nullptr) *outLen = len + finalLen;
  return 0;
}

// Hashes in one call. Null data is accepted with length 0 and gives the digest of the empty
// message. The output size is fixed by the digest, so it is not reported and out must have room
// for all of it.
int DigestOf(const EVP_MD* digest, const uint8_t* data, int length, uint8_t* out) {
  if (out == nullptr || length < 0 || (length > 0 && data == nullptr)) return -3;
  EVP_Digest(data, static_cast<size_t>(length), out, nullptr, digest, nullptr);
  return 0;
}

// The caller's context object: -3 when null, -2 when it holds no library context.
int StreamingCipherCtx(BaseObject::ICryptoCipherCtx* object, EVP_CIPHER_CTX** ctx) {
  // The context handed back still belongs to the object, so the caller must keep its reference for
  // as long as the pointer is used.
  if (object == nullptr) return -3;
  *ctx = object->GetCtx();
  return *ctx != nullptr ? 0 : -2;
}

// The context is checked before the key and IV, so a missing library context gives -2 even when
// those are null too.
int GcmStartStreaming(const CryptoCallSite& site, bool encrypt,
                      BaseObject::ICryptoCipherCtx* object, const uint8_t* aad, int aadLen,
                      const uint8_t* key32, const uint8_t* iv, int ivLen) {
  EVP_CIPHER_CTX* ctx = nullptr;
  const int rc = StreamingCipherCtx(object, &ctx);
  if (rc != 0) return rc;
  if (key32 == nullptr || iv == nullptr) return -3;
  return GcmBegin(ctx, encrypt, site, aad, aadLen, key32, iv, ivLen);
}

// One chunk in either direction. GCM works as a stream, so a chunk may have any length and gives
// as many bytes as it takes in; *written counts this chunk only, and the caller moves its own
// output pointer on.
int GcmStreaming(const CryptoCallSite& site, bool encrypt, BaseObject::ICryptoCipherCtx* object,
                 const uint8_t* in, int inLen, uint8_t* out, int* written) {
  EVP_CIPHER_CTX* ctx = nullptr;
  int rc = StreamingCipherCtx(object, &ctx);
  if (rc != 0) return rc;
  if (CryptoDataPointersMissing(in, inLen, out)) return -3;
  int len = 0;
  rc = GcmUpdate(ctx, encrypt, site, in, inLen, out, &len);
  if (rc != 0) return rc;
  if (written != nullptr) *written = len;
  return 0;
}

}  // namespace

// One-shot form of start, update and end. The ciphertext is as long as the plaintext, and the tag
// is returned apart from it. An empty plaintext is allowed and still gives a tag over the
// additional data.
int AES256GCMEncrypt(const uint8_t* plaintext, int plaintextLen, const uint8_t* aad, int aadLen,
                     const uint8_t* key32, const uint8_t* iv, int ivLen, uint8_t* ciphertext,
                     int* ciphertextLen, uint8_t* tag, int tagLen) {
  if (key32 == nullptr || iv == nullptr || tag == nullptr ||
      CryptoDataPointersMissing(plaintext, plaintextLen, ciphertext)) {
    return -3;
  }
  OpenSSLUtils::OSSLCipherCtx ctx;
  if (ctx.get() == nullptr) return -2;
  const CryptoCallSite site{__func__, false};
  int rc = GcmBegin(ctx.get(), true, site, aad, aadLen, key32, iv, ivLen);
  if (rc != 0) return rc;
  int len = 0;
  rc = GcmUpdate(ctx.get(), true, site, plaintext, plaintextLen, ciphertext, &len);
  if (rc != 0) return rc;
  int finalLen = 0;
  rc = GcmEncryptFinish(ctx.get(), site, CryptoBytesAt(ciphertext, len), &finalLen, tag, tagLen);
  if (rc != 0) return rc;
  if (ciphertextLen != nullptr) *ciphertextLen = len + finalLen;
  return 0;
}

// Decrypts into the caller's buffer before the tag is known to match, so the plaintext counts only
// when 0 is returned.
int AES256GCMDecrypt(const uint8_t* ciphertext, int ciphertextLen, const uint8_t* aad, int aadLen,
                     const uint8_t* tag, int tagLen, const uint8_t* key32, const uint8_t* iv,
                     int ivLen, uint8_t* plaintext, int* plaintextLen) {
  if (key32 == nullptr || iv == nullptr || tag == nullptr ||
      CryptoDataPointersMissing(ciphertext, ciphertextLen, plaintext)) {
    return -3;
  }
  OpenSSLUtils::OSSLCipherCtx ctx;
  if (ctx.get() == nullptr) return -2;
  const CryptoCallSite site{__func__, false};
  int rc = GcmBegin(ctx.get(), false, site, aad, aadLen, key32, iv, ivLen);
  if (rc != 0) return rc;
  int len = 0;
  rc = GcmUpdate(ctx.get(), false, site, ciphertext, ciphertextLen, plaintext, &len);
  int finalLen = 0;
  // A failed update skips the tag check but still reaches the wipe below, so both kinds of failure
  // leave through one place.
  if (rc == 0) {
    rc = GcmDecryptFinish(ctx.get(), site, tag, tagLen, CryptoBytesAt(plaintext, len), &finalLen);
  }
  if (rc != 0) {
    // Wipes by input length, not by len: after a failed update len may not show what was written,
    // and GCM output is never longer than its input.
    WipeCryptoOutput(plaintext, ciphertextLen);
    return rc;
  }
  if (plaintextLen != nullptr) *plaintextLen = len + finalLen;
  return 0;
}

int AES256CBCEncrypt(const uint8_t* plaintext, int plaintextLen, const uint8_t* key32,
                     const uint8_t* iv16, bool padding, uint8_t* ciphertext, int* ciphertextLen) {
  // BlockModeCipher takes a null IV without complaint, so the check has to be made here.
  if (iv16 == nullptr) return -3;
  return BlockModeCipher({__func__, false}, EVP_aes_256_cbc(), true, kCbcEncryptTexts, plaintext,
                         plaintextLen, key32, iv16, padding, ciphertext, ciphertextLen);
}

int AES256CBCDecrypt(const uint8_t* ciphertext, int ciphertextLen, const uint8_t* key32,
                     const uint8_t* iv16, bool padding, uint8_t* plaintext, int* plaintextLen) {
  if (iv16 == nullptr) return -3;
  return BlockModeCipher({__func__, false}, EVP_aes_256_cbc(), false, kCbcDecryptTexts, ciphertext,
                         ciphertextLen, key32, iv16, padding, plaintext, plaintextLen);
}

// The IV argument is ignored and may be null; the key and data pointers are checked in
// BlockModeCipher.
int AES256ECBEncrypt(const uint8_t* plaintext, int plaintextLen, const uint8_t* key32,
                     const uint8_t* /*iv32*/, bool padding, uint8_t* ciphertext,
                     int* ciphertextLen) {
  return BlockModeCipher({__func__, false}, EVP_aes_256_ecb(), true, kEcbEncryptTexts, plaintext,
                         plaintextLen, key32, nullptr, padding, ciphertext, ciphertextLen);
}

int AES256ECBDecrypt(const uint8_t* ciphertext, int ciphertextLen, const uint8_t* key32,
                     const uint8_t* /*iv32*/, bool padding, uint8_t* plaintext, int* plaintextLen) {
  return BlockModeCipher({__func__, false}, EVP_aes_256_ecb(), false, kEcbDecryptTexts, ciphertext,
                         ciphertextLen, key32, nullptr, padding, plaintext, plaintextLen);
}

int MD5(const uint8_t* data, int length, uint8_t* out16) {
  return DigestOf(EVP_md5(), data, length, out16);
}

int SHA256(const uint8_t* data, int length, uint8_t* out32) {
  return DigestOf(EVP_sha256(), data, length, out32);
}

// Writes the bytes through a Base64 filter into a memory BIO and copies the text into a new string
// object. Empty input is refused with -2, not turned into an empty string.
int Base64Encode(const uint8_t* data, int length, BaseObject::ICharString** out) {
  if (out == nullptr || (length > 0 && data == nullptr)) return -3;
  if (length <= 0) return -2;
  OpenSSLUtils::OSSLBase64BIO chain;
  OpenSSLUtils::OSSLMemBIO sink;
  if (chain.get() == nullptr || sink.get() == nullptr) return -2;
  // Without this flag the filter would break the text into lines.
  BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
  chain.Push(sink.release());
  // The filter holds back an incomplete group of three bytes until the flush. For 4 bytes, 4
  // characters stand for the first three, and only the flush adds the last 4 with their '=' signs,
  // so GetPtr and GetSize must come after it.
  if (BIO_write(chain.get(), data, length) != length || BIO_flush(chain.get()) <= 0) return -2;
  const uint8_t* text = chain.GetPtr();
  const long size = chain.GetSize();
  if (text == nullptr || size <= 0 || size > INT_MAX) return -2;
  scoped_refptr<BaseObject::IMutableCharString> result;
  if (!BaseObject::MutableCharString::CreateInstance(static_cast<uint32_t>(size), result.put())) {
    return -2;
  }
  std::memcpy(result->GetAccess(), text, static_cast<size_t>(size));
  *out = result.release();
  return 0;
}

// Works out the size from the text first, makes a blob of that size, and decodes straight into it.
// *out is set only at the end; until then the local reference frees the blob on any return.
int Base64Decode(const char* text, BaseObject::IBlob** out) {
  if (out == nullptr || text == nullptr) return -3;
  const size_t textLength = std::strlen(text);
  if (textLength > static_cast<size_t>(INT_MAX)) return -2;
  int padding = 0;
  if (textLength >= 1 && text[textLength - 1] == '=') {
    padding = (textLength >= 2 && text[textLength - 2] == '=') ? 2 : 1;
  }
  // Each full group of 4 characters stands for 3 bytes, and a rest of 2 or 3 characters for 1 or
  // 2. Eight characters ending in one '=' give 6 - 1 = 5; six without padding give 3 + 1 = 4. The
  // cast comes before the subtraction so that a lone "=" gives -1 rather than wrapping, and is
  // refused below.
  const long expected = static_cast<long>(textLength / 4 * 3 + textLength % 4 * 3 / 4) - padding;
  if (expected < 1) return -2;
  scoped_refptr<BaseObject::IMutableBlob> blob;
  if (!BaseObject::MutableBlob::CreateInstance(static_cast<uint32_t>(expected), blob.put())) {
    return -2;
  }
  OpenSSLUtils::OSSLBase64BIO chain;
  OpenSSLUtils::OSSLMemBIO source(text, -1);
  if (chain.get() == nullptr || source.get() == nullptr) return -2;
  // Without this flag the decoder expects text that is broken into lines and ends in a newline.
  BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
  chain.Push(source.release());
  uint8_t* bytes = blob->GetAccess();
  long decoded = 0;
  int rc = 1;
  // A read may return fewer bytes than asked for, so reading goes on until the blob is full or the
  // text ends.
  while (decoded < expected) {
    rc = BIO_read(chain.get(), bytes + decoded, static_cast<int>(expected - decoded));
    if (rc <= 0) break;
    decoded += rc;
  }
  // One byte more than the text promised means the text is not what it claims to be.
  if (decoded == expected) {
    uint8_t spare = 0;
    rc = BIO_read(chain.get(), &spare, 1);
    if (rc > 0) return -2;
  }
  // rc is from the latest read: 0 is the plain end of the text, a negative value is an error. Text
  // that gave no byte at all is refused as well.
  if (rc < 0 || decoded < 1) return -2;
  *out = blob.release();
  return 0;
}

int NonceGen(uint8_t* nonce, int length) {
  if (nonce == nullptr && length > 0) return -3;
  const int rc = RAND_bytes(nonce, length);
  // RAND_bytes reports success only as 1, and its failures may be 0 or negative, so the test is
  // for exactly 1. After a failure the buffer must not be used as a nonce.
  if (rc != 1) return CryptoCallSite{__func__, false}.Fail(__LINE__, "RAND_bytes(nonce, len):", rc);
  return 0;
}

// Derives outLen bytes in one extract-and-expand pass. The context has to be initialised before
// its digest, salt, key and info can be set, and all of them must be set before the derive call.
int HKDF(const uint8_t* key, int keyLen, const uint8_t* salt, int saltLen, const uint8_t* info,
         int infoLen, uint8_t* outKey, int outLen) {
  if (outKey == nullptr || (keyLen > 0 && key == nullptr) || (saltLen > 0 && salt == nullptr) ||
      (infoLen > 0 && info == nullptr)) {
    return -3;
  }
  const CryptoCallSite site{__func__, false};
  OpenSSLUtils::OSSLPKEYCtx pctx(EVP_PKEY_HKDF);
  int rc = EVP_PKEY_derive_init(pctx.get());
  if (rc <= 0) return site.Fail(__LINE__, "EVP_PKEY_derive_init(pctx.get()):", rc);
  rc = EVP_PKEY_CTX_set_hkdf_md(pctx.get(), EVP_sha256());
  if (rc <= 0)
    return site.Fail(__LINE__, "EVP_PKEY_CTX_set_hkdf_md(pctx.get(), EVP_sha256()):", rc);
  // An empty salt or info is left unset rather than passed as a zero-length value, so its pointer
  // may be null.
  if (saltLen > 0) {
    rc = EVP_PKEY_CTX_set1_hkdf_salt(pctx.get(), salt, saltLen);
    if (rc <= 0) {
      return site.Fail(__LINE__, "EVP_PKEY_CTX_set1_hkdf_salt(pctx.get(), salt, saltLen):", rc);
    }
  }
  rc = EVP_PKEY_CTX_set1_hkdf_key(pctx.get(), key, keyLen);
  if (rc <= 0) {
    return site.Fail(__LINE__, "EVP_PKEY_CTX_set1_hkdf_key(pctx.get(), key, keyLen):", rc);
  }
  if (infoLen > 0) {
    rc = EVP_PKEY_CTX_add1_hkdf_info(pctx.get(), info, infoLen);
    if (rc <= 0) {
      return site.Fail(__LINE__, "EVP_PKEY_CTX_add1_hkdf_info(pctx.get(), info, infoLen):", rc);
    }
  }
  // The library takes a size_t, and a negative outLen cast directly would ask for a huge length.
  // It is asked for as 0 instead, and the comparison after the derive call then fails.
  size_t len = outLen > 0 ? static_cast<size_t>(outLen) : 0;
  rc = EVP_PKEY_derive(pctx.get(), outKey, &len);
  if (rc <= 0 || len != static_cast<size_t>(outLen)) {
    return site.Fail(__LINE__, "EVP_PKEY_derive(pctx.get(), outKey, &len):", rc);
  }
  return 0;
}

int CreateCipherCtx(BaseObject::ICryptoCipherCtx** out) {
  if (out == nullptr) return -3;
  scoped_refptr<BaseObject::ICryptoCipherCtx> ctx;
  // CreateInstance succeeds even when the object holds no library context, so GetCtx is checked
  // too. On -2 the local reference lets the unusable object go.
  if (!CryptoObject::CryptoCipherCtx::CreateInstance(ctx.put()) || ctx->GetCtx() == nullptr) {
    return -2;
  }
  *out = ctx.release();
  return 0;
}

// Must run before any update or end call on this context, as it sets the direction, key and IV.
// Every new message under the same key needs its own IV, because GCM loses its protection when one
// is repeated.
int AES256GCMEncryptStartStreaming(BaseObject::ICryptoCipherCtx* ctx, const uint8_t* aad,
                                   int aadLen, const uint8_t* key32, const uint8_t* iv, int ivLen) {
  return GcmStartStreaming({__func__, true}, true, ctx, aad, aadLen, key32, iv, ivLen);
}

int AES256GCMEncryptStreaming(BaseObject::ICryptoCipherCtx* ctx, const uint8_t* plaintext,
                              int plaintextLen, uint8_t* ciphertext, int* written) {
  return GcmStreaming({__func__, true}, true, ctx, plaintext, plaintextLen, ciphertext, written);
}

// Takes an optional last chunk and then makes the tag over the whole stream.
int AES256GCMEncryptEndStreaming(BaseObject::ICryptoCipherCtx* ctx, const uint8_t* plaintext,
                                 int plaintextLen, uint8_t* ciphertext, int* written, uint8_t* tag,
                                 int tagLen) {
  const CryptoCallSite site{__func__, true};
  EVP_CIPHER_CTX* cipher = nullptr;
  int rc = StreamingCipherCtx(ctx, &cipher);
  if (rc != 0) return rc;
  // A null plaintext means there is no last chunk, whatever plaintextLen says. This differs from
  // the one-shot form, which answers a null pointer with a positive length with -3.
  const int lastLen = plaintext != nullptr && plaintextLen > 0 ? plaintextLen : 0;
  if (tag == nullptr || (lastLen > 0 && ciphertext == nullptr)) return -3;
  int len = 0;
  rc = GcmUpdate(cipher, true, site, plaintext, lastLen, ciphertext, &len);
  if (rc != 0) return rc;
  int finalLen = 0;
  rc = GcmEncryptFinish(cipher, site, CryptoBytesAt(ciphertext, len), &finalLen, tag, tagLen);
  if (rc != 0) return rc;
  // Counts the bytes of this call only, not of the whole stream.
  if (written != nullptr) *written = len + finalLen;
  return 0;
}

int AES256GCMDecryptStartStreaming(BaseObject::ICryptoCipherCtx* ctx, const uint8_t* aad,
                                   int aadLen, const uint8_t* key32, const uint8_t* iv, int ivLen) {
  return GcmStartStreaming({__func__, true}, false, ctx, aad, aadLen, key32, iv, ivLen);
}

int AES256GCMDecryptStreaming(BaseObject::ICryptoCipherCtx* ctx, const uint8_t* ciphertext,
                              int ciphertextLen, uint8_t* plaintext, int* written) {
  return GcmStreaming({__func__, true}, false, ctx, ciphertext, ciphertextLen, plaintext, written);
}

// Takes an optional last chunk and checks the tag over everything since the start call. -4 means
// the whole stream is rejected, not just this chunk.
int AES256GCMDecryptEndStreaming(BaseObject::ICryptoCipherCtx* ctx, const uint8_t* ciphertext,
                                 int ciphertextLen, const uint8_t* tag, int tagLen,
                                 uint8_t* plaintext, int* written) {
  const CryptoCallSite site{__func__, true};
  EVP_CIPHER_CTX* cipher = nullptr;
  int rc = StreamingCipherCtx(ctx, &cipher);
  if (rc != 0) return rc;
  const int lastLen = ciphertext != nullptr && ciphertextLen > 0 ? ciphertextLen : 0;
  if (tag == nullptr || (lastLen > 0 && plaintext == nullptr)) return -3;
  int len = 0;
  rc = GcmUpdate(cipher, false, site, ciphertext, lastLen, plaintext, &len);
  int finalLen = 0;
  if (rc == 0) {
    rc = GcmDecryptFinish(cipher, site, tag, tagLen, CryptoBytesAt(plaintext, len), &finalLen);
  }
  if (rc != 0) {
    // Only this call's chunk can be wiped here. Plaintext from earlier update calls is in the
    // caller's hands, and the caller must discard it when this call fails.
    WipeCryptoOutput(plaintext, lastLen);
    return rc;
  }
  if (written != nullptr) *written = len + finalLen;
  return 0;
}

// Reads both keys, then derives the secret into a new key object. -1 means one of the two
// encodings could not be read; a failure after that point is -2.
int ECDH(const uint8_t* privateDER, int privateLen, const uint8_t* peerPublicDER, int peerLen,
         BaseObject::ICryptoKey** out) {
  if (out == nullptr || privateDER == nullptr || peerPublicDER == nullptr) return -3;
  OpenSSLUtils::OSSLPKEY own;
  OpenSSLUtils::OSSLPKEY peer;
  if (!own.FromDERPrivateKey(privateDER, privateLen) ||
      !peer.FromDERPublicKey(peerPublicDER, peerLen)) {
    return -1;
  }
  OpenSSLUtils::OSSLPKEYCtx agreement(own.get());
  if (!CryptoObject::CryptoKey::CreateInstance(BaseObject::kCryptoKeySharedSecret,
                                               agreement.Derive(peer.get()), out)) {
    return -2;
  }
  return 0;
}

// Generates one pair and exports only the halves asked for; a null out skips its export.
int X25519KeyGen(BaseObject::ICryptoKey** privateKey, BaseObject::ICryptoKey** publicKey) {
  if (privateKey == nullptr && publicKey == nullptr) return -3;
  OpenSSLUtils::OSSLPKEYCtx generation(EVP_PKEY_X25519);
  OpenSSLUtils::OSSLPKEY pair;
  if (!pair.KeyGen(generation)) return -1;
  // Both objects are held locally until everything has worked. If the public half fails after the
  // private one was made, the private object is released and neither out pointer is touched, so a
  // caller never receives half a pair.
  scoped_refptr<BaseObject::ICryptoKey> privateObject;
  scoped_refptr<BaseObject::ICryptoKey> publicObject;
  if (privateKey != nullptr) {
    CryptoObject::SharedBlock der = pair.ToDERPrivateKey();
    if (!der) return -1;
    if (!CryptoObject::CryptoKey::CreateInstance(BaseObject::kCryptoKeyPrivateDER, der,
                                                 privateObject.put())) {
      return -2;
    }
  }
  if (publicKey != nullptr) {
    CryptoObject::SharedBlock der = pair.ToDERPublicKey();
    if (!der) return -1;
    if (!CryptoObject::CryptoKey::CreateInstance(BaseObject::kCryptoKeyPublicDER, der,
                                                 publicObject.put())) {
      return -2;
    }
  }
  // Nothing can fail from here on; release hands each reference over to the caller.
  if (privateKey != nullptr) *privateKey = privateObject.release();
  if (publicKey != nullptr) *publicKey = publicObject.release();
  return 0;
}

}  // namespace CryptoUtils
