/*
 * Holds the keys that seal face features and turns them into a text record bound to a password,
 * and back. Encrypt seals a feature with AES-256-GCM and then encrypts the resulting tag under the
 * second key; Decrypt goes the other way round, because GCM needs the plain tag to check the data.
 * Keys arrive through Generate, Unwrap or TakeFrom, and must be there before Encrypt, Decrypt or
 * Wrap is called. A hash stored beside the feature key lets Unwrap recognise a wrong password.
 */
#include "facedb/FaceDatabaseKeys.h"

#include <openssl/crypto.h>

#include <cstring>

#include "Blob.h"
#include "OrviSDK/FR_Result.h"
#include "crypto/CryptoUtils.h"

namespace {

constexpr int kKeysBlockSize = 64;
constexpr int kKeysCheckSize = 16;
// Size of the record before Base64: the sealed block comes first, the MAC key after it.
constexpr size_t kKeysRecordBytes = kKeysBlockSize + FaceDatabaseKeys::kMacKeySize;

void KeysWipe(std::vector<uint8_t>* bytes) {
  // The wipe must come before clear(), which sets the size to 0. OPENSSL_cleanse is used because a
  // plain memset on memory about to be dropped may be optimised away.
  if (!bytes->empty()) OPENSSL_cleanse(bytes->data(), bytes->size());
  bytes->clear();
}

// Wipes a stack buffer when it goes out of scope.
template <size_t N>
struct KeysScratch {
  uint8_t bytes[N] = {};
  ~KeysScratch() { OPENSSL_cleanse(bytes, N); }
};

// AES key K = SHA-256(password) and CBC IV V = MD5(password).
void KeysFromPassword(const char* password, KeysScratch<32>* key, KeysScratch<16>* iv) {
  const int length = static_cast<int>(std::strlen(password));
  CryptoUtils::SHA256(reinterpret_cast<const uint8_t*>(password), length, key->bytes);
  CryptoUtils::MD5(reinterpret_cast<const uint8_t*>(password), length, iv->bytes);
}

// MD5(MD5(feature key)).
void KeysCheckValue(const uint8_t* featureKey, uint8_t* out16) {
  uint8_t once[16];
  CryptoUtils::MD5(featureKey, FaceDatabaseKeys::kFeatureKeySize, once);
  CryptoUtils::MD5(once, sizeof(once), out16);
}

bool KeysPasswordByteAllowed(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero of its list, so a zero byte has to be excluded first.
  return c != 0 && std::strchr("+*$^()[]{}.?!@#%,':;_-", c) != nullptr;
}

}  // namespace

void FaceDatabaseKeys::Forget() {
  KeysWipe(&featureKey_);
  KeysWipe(&macKey_);
}

// Swapping into the vectors just emptied moves the keys without a second copy and leaves `other`
// with none. `other` must be a different object, since Forget would otherwise wipe the very keys
// to be taken.
void FaceDatabaseKeys::TakeFrom(FaceDatabaseKeys& other) {
  Forget();
  featureKey_.swap(other.featureKey_);
  macKey_.swap(other.macKey_);
}

int32_t FaceDatabaseKeys::Generate() {
  Forget();
  featureKey_.resize(kFeatureKeySize);
  macKey_.resize(kMacKeySize);
  // If either key cannot be made, both are dropped, so the object does not end up with half a
  // pair.
  if (CryptoUtils::NonceGen(featureKey_.data(), kFeatureKeySize) != 0 ||
      CryptoUtils::NonceGen(macKey_.data(), kMacKeySize) != 0) {
    Forget();
    return FR_FAIL;
  }
  return FR_OK;
}

int32_t FaceDatabaseKeys::Encrypt(const std::vector<uint8_t>& plain,
                                  std::vector<uint8_t>* ciphertext,
                                  std::vector<uint8_t>* wrappedTag,
                                  std::vector<uint8_t>* additionalData) const {
  if (plain.empty() || Empty()) return FR_FAIL;
  // Fresh random bytes for each call. GCM authenticates them without encrypting them, so they have
  // to be stored with the ciphertext for Decrypt to succeed.
  std::vector<uint8_t> aad(kAdditionalDataSize);
  if (CryptoUtils::NonceGen(aad.data(), kAdditionalDataSize) != 0) return FR_FAIL;
  std::vector<uint8_t> sealed(plain.size());
  uint8_t tag[kTagSize] = {};
  int sealedLength = 0;
  // The AES key is the first 32 bytes of featureKey_ and the 12 bytes behind them are the GCM IV;
  // Decrypt has to use the same split. GCM output is as long as its input, hence the buffer size
  // and the length check.
  if (CryptoUtils::AES256GCMEncrypt(plain.data(), static_cast<int>(plain.size()), aad.data(),
                                    kAdditionalDataSize, featureKey_.data(),
                                    featureKey_.data() + 32, 12, sealed.data(), &sealedLength, tag,
                                    kTagSize) != 0 ||
      sealedLength != static_cast<int>(plain.size())) {
    return FR_FAIL;
  }
  std::vector<uint8_t> wrapped(kTagSize);
  int wrappedLength = 0;
  // macKey_ is split in the same way, with the CBC IV after 32 key bytes. The result must be
  // exactly as long as the tag, which leaves no room for a padding block.
  if (CryptoUtils::AES256CBCEncrypt(tag, kTagSize, macKey_.data(), macKey_.data() + 32, false,
                                    wrapped.data(), &wrappedLength) != 0 ||
      wrappedLength != kTagSize) {
    return FR_FAIL;
  }
  // The outputs change only after every step has succeeded; a failed call leaves the caller's
  // vectors as they were.
  ciphertext->swap(sealed);
  wrappedTag->swap(wrapped);
  additionalData->swap(aad);
  return FR_OK;
}

int32_t FaceDatabaseKeys::Decrypt(const std::vector<uint8_t>& ciphertext,
                                  const std::vector<uint8_t>& wrappedTag,
                                  const std::vector<uint8_t>& additionalData,
                                  std::vector<uint8_t>* plain) const {
  // The sizes are checked up front because the calls below read fixed numbers of bytes from the
  // tag and the additional data.
  if (ciphertext.empty() || wrappedTag.size() != kTagSize ||
      additionalData.size() != kAdditionalDataSize || Empty()) {
    return FR_FAIL;
  }
  uint8_t tag[kTagSize] = {};
  int tagLength = 0;
  if (CryptoUtils::AES256CBCDecrypt(wrappedTag.data(), kTagSize, macKey_.data(),
                                    macKey_.data() + 32, false, tag, &tagLength) != 0 ||
      tagLength != kTagSize) {
    return FR_FAIL;
  }
  std::vector<uint8_t> opened(ciphertext.size());
  int openedLength = 0;
  // Fails when the ciphertext, the additional data or the tag does not belong together. The opened
  // bytes stay in the local buffer then, and `plain` is not touched.
  if (CryptoUtils::AES256GCMDecrypt(ciphertext.data(), static_cast<int>(ciphertext.size()),
                                    additionalData.data(), kAdditionalDataSize, tag, kTagSize,
                                    featureKey_.data(), featureKey_.data() + 32, 12, opened.data(),
                                    &openedLength) != 0 ||
      openedLength != static_cast<int>(ciphertext.size())) {
    return FR_FAIL;
  }
  plain->swap(opened);
  return FR_OK;
}

int32_t FaceDatabaseKeys::Wrap(const char* password, std::string* record) const {
  if (password == nullptr || password[0] == 0 || Empty()) return FR_FAIL;
  KeysScratch<32> key;
  KeysScratch<16> iv;
  KeysFromPassword(password, &key, &iv);
  // The feature key and its 16-byte check value must fit in these 64 bytes, so a longer key needs
  // a larger block.
  KeysScratch<kKeysBlockSize> block;
  std::memcpy(block.bytes, featureKey_.data(), kFeatureKeySize);
  KeysCheckValue(featureKey_.data(), block.bytes + kFeatureKeySize);
  uint8_t sealed[kKeysRecordBytes] = {};
  int sealedLength = 0;
  // 64 bytes are four whole AES blocks, so the sealed length equals the plain length without
  // padding.
  if (CryptoUtils::AES256CBCEncrypt(block.bytes, kKeysBlockSize, key.bytes, iv.bytes, false, sealed,
                                    &sealedLength) != 0 ||
      sealedLength != kKeysBlockSize) {
    return FR_FAIL;
  }
  std::memcpy(sealed + kKeysBlockSize, macKey_.data(), kMacKeySize);
  BaseObject::scoped_refptr<BaseObject::ICharString> text;
  if (CryptoUtils::Base64Encode(sealed, sizeof(sealed), text.put()) != 0) return FR_FAIL;
  *record = text->GetString();
  return FR_OK;
}

int32_t FaceDatabaseKeys::Unwrap(const char* password, const std::string& record) {
  // Keys held before the call are gone even if it fails.
  Forget();
  if (password == nullptr || password[0] == 0 || record.empty()) return FR_FAIL;
  BaseObject::scoped_refptr<BaseObject::IBlob> decoded;
  if (CryptoUtils::Base64Decode(record.c_str(), decoded.put()) != 0) return FR_FAIL;
  const uint32_t size = decoded->GetSize();
  // The sealed part must be whole CBC blocks holding at least the key and its check value.
  if (size <= static_cast<uint32_t>(kMacKeySize)) return FR_FAIL;
  // Measured from the end, so a sealed part longer than the 64 bytes Wrap makes is accepted too;
  // only the key and the check value at its start are used. The size test above keeps the result
  // positive.
  const int sealedLength = static_cast<int>(size) - kMacKeySize;
  if (sealedLength % 16 != 0 || sealedLength < kFeatureKeySize + kKeysCheckSize) return FR_FAIL;
  KeysScratch<32> key;
  KeysScratch<16> iv;
  KeysFromPassword(password, &key, &iv);
  // The length comes from the record, so this is a vector rather than a self-wiping scratch
  // buffer, and each way out from here must wipe it.
  std::vector<uint8_t> block(static_cast<size_t>(sealedLength));
  int blockLength = 0;
  const uint8_t* bytes = decoded->GetPtr();
  if (CryptoUtils::AES256CBCDecrypt(bytes, sealedLength, key.bytes, iv.bytes, false, block.data(),
                                    &blockLength) != 0 ||
      blockLength != sealedLength) {
    KeysWipe(&block);
    return FR_FAIL;
  }
  uint8_t check[kKeysCheckSize];
  KeysCheckValue(block.data(), check);
  // Decrypting without padding yields bytes for a wrong password as well, so this comparison is
  // what detects one. CRYPTO_memcmp takes the same time wherever the first difference lies.
  const bool match = CRYPTO_memcmp(check, block.data() + kFeatureKeySize, kKeysCheckSize) == 0;
  if (match) {
    featureKey_.assign(block.begin(), block.begin() + kFeatureKeySize);
    macKey_.assign(bytes + sealedLength, bytes + size);
  }
  KeysWipe(&block);
  // A wrong password has its own code, while a malformed record or a failed decryption gives
  // FR_FAIL.
  return match ? FR_OK : FR_DATABASE_ENCRYPTION_INCORRECT_PASSWORD;
}

int32_t FaceDatabaseKeys::CheckPasswordRule(const char* password) {
  if (password == nullptr) return FR_DATABASE_ENCRYPTION_INVALID_SETTING;
  const size_t length = std::strlen(password);
  // Both limits are themselves allowed, and the length counts bytes, not characters.
  if (length < static_cast<size_t>(kPasswordMin) || length > static_cast<size_t>(kPasswordMax)) {
    return FR_DATABASE_ENCRYPTION_INVALID_SETTING;
  }
  for (size_t i = 0; i < length; ++i) {
    // Bytes above 127 are not in the allowed set, so a password with an accented letter in UTF-8
    // is refused.
    if (!KeysPasswordByteAllowed(static_cast<unsigned char>(password[i]))) {
      return FR_DATABASE_ENCRYPTION_INVALID_SETTING;
    }
  }
  return FR_OK;
}
