// AES-256 (GCM, CBC, ECB), digests, Base64, random nonces, HKDF-SHA256 and X25519 key agreement
// over libcrypto. Byte buffers come with signed 32-bit lengths; an `int*` length out may be null.
//
// Results: 0 success; -1 a library step failed (one ERROR record with the call and its return
// value, never any key, IV or data); -2 a context or result object could not be made, or (Base64)
// the input yields nothing; -3 a required pointer is null; -4 the final decryption step failed
// (GCM tag, CBC/ECB padding or length). Out pointers are written only on success, and a failed
// decryption wipes what it wrote into the plaintext buffer.
//
// ECB encrypts equal blocks to equal blocks and leaks patterns: it must never be used for stored
// data.
#pragma once

#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "crypto/ICryptoObject.h"

namespace CryptoUtils {

int AES256GCMEncrypt(const uint8_t* plaintext, int plaintextLen, const uint8_t* aad, int aadLen,
                     const uint8_t* key32, const uint8_t* iv, int ivLen, uint8_t* ciphertext,
                     int* ciphertextLen, uint8_t* tag, int tagLen);
int AES256GCMDecrypt(const uint8_t* ciphertext, int ciphertextLen, const uint8_t* aad, int aadLen,
                     const uint8_t* tag, int tagLen, const uint8_t* key32, const uint8_t* iv,
                     int ivLen, uint8_t* plaintext, int* plaintextLen);

// With padding the output is the input length rounded down to a multiple of 16, plus 16; without,
// the input length must be a multiple of 16.
int AES256CBCEncrypt(const uint8_t* plaintext, int plaintextLen, const uint8_t* key32,
                     const uint8_t* iv16, bool padding, uint8_t* ciphertext, int* ciphertextLen);
int AES256CBCDecrypt(const uint8_t* ciphertext, int ciphertextLen, const uint8_t* key32,
                     const uint8_t* iv16, bool padding, uint8_t* plaintext, int* plaintextLen);
// `iv32` is not used.
int AES256ECBEncrypt(const uint8_t* plaintext, int plaintextLen, const uint8_t* key32,
                     const uint8_t* iv32, bool padding, uint8_t* ciphertext, int* ciphertextLen);
int AES256ECBDecrypt(const uint8_t* ciphertext, int ciphertextLen, const uint8_t* key32,
                     const uint8_t* iv32, bool padding, uint8_t* plaintext, int* plaintextLen);

// 16 and 32 bytes out.
int MD5(const uint8_t* data, int length, uint8_t* out16);
int SHA256(const uint8_t* data, int length, uint8_t* out32);

// Standard alphabet with '=' padding, no line breaks.
int Base64Encode(const uint8_t* data, int length, BaseObject::ICharString** out);
// The blob is always as long as the text promises (three quarters of its length less the
// trailing '='); text that decodes to more than that fails.
int Base64Decode(const char* text, BaseObject::IBlob** out);

int NonceGen(uint8_t* nonce, int length);

// RFC 5869 with SHA-256; an empty salt counts as zero bytes, empty info adds nothing. At most
// 8160 bytes out.
int HKDF(const uint8_t* key, int keyLen, const uint8_t* salt, int saltLen, const uint8_t* info,
         int infoLen, uint8_t* outKey, int outLen);

// Streaming GCM: one context serves one encryption or one decryption from start to end. A
// streaming decryption hands out plaintext before the tag is checked; only the end call
// authenticates it.
int CreateCipherCtx(BaseObject::ICryptoCipherCtx** out);
int AES256GCMEncryptStartStreaming(BaseObject::ICryptoCipherCtx* ctx, const uint8_t* aad,
                                   int aadLen, const uint8_t* key32, const uint8_t* iv, int ivLen);
int AES256GCMEncryptStreaming(BaseObject::ICryptoCipherCtx* ctx, const uint8_t* plaintext,
                              int plaintextLen, uint8_t* ciphertext, int* written);
int AES256GCMEncryptEndStreaming(BaseObject::ICryptoCipherCtx* ctx, const uint8_t* plaintext,
                                 int plaintextLen, uint8_t* ciphertext, int* written, uint8_t* tag,
                                 int tagLen);
int AES256GCMDecryptStartStreaming(BaseObject::ICryptoCipherCtx* ctx, const uint8_t* aad,
                                   int aadLen, const uint8_t* key32, const uint8_t* iv, int ivLen);
int AES256GCMDecryptStreaming(BaseObject::ICryptoCipherCtx* ctx, const uint8_t* ciphertext,
                              int ciphertextLen, uint8_t* plaintext, int* written);
int AES256GCMDecryptEndStreaming(BaseObject::ICryptoCipherCtx* ctx, const uint8_t* ciphertext,
                                 int ciphertextLen, const uint8_t* tag, int tagLen,
                                 uint8_t* plaintext, int* written);

// The shared secret (key type 6) of a DER PKCS #8 private key and a DER SubjectPublicKeyInfo.
int ECDH(const uint8_t* privateDER, int privateLen, const uint8_t* peerPublicDER, int peerLen,
         BaseObject::ICryptoKey** out);
// A new pair: private key (type 2, PKCS #8 DER) and public key (type 3, SubjectPublicKeyInfo
// DER); either out may be null, not both.
int X25519KeyGen(BaseObject::ICryptoKey** privateKey, BaseObject::ICryptoKey** publicKey);

}  // namespace CryptoUtils
