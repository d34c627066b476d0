// The byte layouts of a feature kept in the face database's `face_feature` column: version 1
// holds the floats in the clear, version 2 an AES-256-GCM ciphertext of the inner record
// (float count and floats) with its wrapped tag and per-record additional data. Database files
// come from outside, so every reader is bounded and accepts only an exact layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct StoredFaceFeature {
  static constexpr int32_t kPlainVersion = 1;
  static constexpr int32_t kEncryptedVersion = 2;
  static constexpr uint32_t kMaxFloats = 2048;
  static constexpr uint32_t kMaxCiphertext = 16777216;
  static constexpr uint32_t kTagSize = 16;
  static constexpr uint32_t kHeaderSize = 12;

  int32_t version = 0;
  int32_t featureType = 0;
  int32_t featureSubType = 0;
  // Version 1 only.
  std::vector<float> values;
  // Version 2 only.
  std::vector<uint8_t> ciphertext;
  std::vector<uint8_t> wrappedTag;
  std::vector<uint8_t> additionalData;

  // Version 1 record of the first `count` floats.
  static std::vector<uint8_t> EncodePlain(int32_t featureType, int32_t featureSubType,
                                          const float* values, uint32_t count);
  // Version 2 record around an encrypted inner record.
  static std::vector<uint8_t> EncodeEncrypted(int32_t featureType, int32_t featureSubType,
                                              const std::vector<uint8_t>& ciphertext,
                                              const std::vector<uint8_t>& wrappedTag,
                                              const std::vector<uint8_t>& additionalData);
  static std::vector<uint8_t> EncodeInner(const float* values, uint32_t count);

  // 0, or -7 when the bytes do not follow their layout. featureType and featureSubType are set
  // whenever the header is there, even when the rest is refused.
  static int32_t Parse(const uint8_t* bytes, size_t length, StoredFaceFeature* out);
  // The floats of an inner record; -7 unless it is complete and holds at most 2048 floats.
  static int32_t ParseInner(const uint8_t* bytes, size_t length, std::vector<float>* out);
};
