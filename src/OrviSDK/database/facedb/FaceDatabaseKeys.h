// The two random keys of an encrypted face database and everything done with them: the
// per-record AES-256-GCM encryption with a wrapped tag, and the key record that keeps both keys
// under a password in the status row "encrypt_info".
//
// The record format is fixed so that files move between builds, and with it its weak points:
// one GCM IV for every record of a database (the random additional data differs per record),
// password keys from unsalted SHA-256 and MD5, and the MAC key stored in the clear.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class FaceDatabaseKeys {
 public:
  static constexpr int kFeatureKeySize = 44;  // AES key, then the 12-byte GCM IV
  static constexpr int kMacKeySize = 48;      // AES key, then the 16-byte CBC IV
  static constexpr int kAdditionalDataSize = 16;
  static constexpr int kTagSize = 16;
  static constexpr int kPasswordMin = 6;
  static constexpr int kPasswordMax = 100;

  FaceDatabaseKeys() = default;
  ~FaceDatabaseKeys() { Forget(); }
  FaceDatabaseKeys(const FaceDatabaseKeys&) = delete;
  FaceDatabaseKeys& operator=(const FaceDatabaseKeys&) = delete;

  bool Empty() const { return featureKey_.empty() || macKey_.empty(); }
  // Wipes both keys.
  void Forget();
  // Takes the keys of `other`, which is left empty.
  void TakeFrom(FaceDatabaseKeys& other);

  // Fresh keys from the crypto library's random generator; 0 or -1.
  int32_t Generate();

  // 0 or -1 (empty input, no keys, or a failed crypto step).
  int32_t Encrypt(const std::vector<uint8_t>& plain, std::vector<uint8_t>* ciphertext,
                  std::vector<uint8_t>* wrappedTag, std::vector<uint8_t>* additionalData) const;
  // 0 or -1; a changed byte anywhere fails the tag check.
  int32_t Decrypt(const std::vector<uint8_t>& ciphertext, const std::vector<uint8_t>& wrappedTag,
                  const std::vector<uint8_t>& additionalData, std::vector<uint8_t>* plain) const;

  // The 152-character key record of these keys under `password`; 0 or -1 (out unchanged).
  int32_t Wrap(const char* password, std::string* record) const;
  // Reads the keys of a key record into this object: 0, -1 for a damaged record, -35 for a
  // wrong password. On failure the object is left empty.
  int32_t Unwrap(const char* password, const std::string& record);

  // 0, or -34 unless the password has 6 to 100 allowed bytes.
  static int32_t CheckPasswordRule(const char* password);

 private:
  std::vector<uint8_t> featureKey_;
  std::vector<uint8_t> macKey_;
};
