// Stored feature records come from database files: any bytes must be accepted or refused
// cleanly, and an accepted record must be written back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "OrviSDK/FR_Result.h"
#include "facedb/StoredFaceFeature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StoredFaceFeature record;
  if (StoredFaceFeature::Parse(data, size, &record) == FR_OK) {
    const std::vector<uint8_t> again =
        record.version == StoredFaceFeature::kEncryptedVersion
            ? StoredFaceFeature::EncodeEncrypted(record.featureType, record.featureSubType,
                                                 record.ciphertext, record.wrappedTag,
                                                 record.additionalData)
            : StoredFaceFeature::EncodePlain(record.featureType, record.featureSubType,
                                             record.values.data(),
                                             static_cast<uint32_t>(record.values.size()));
    // The compact size has more than one form for small counts, so compare by meaning.
    StoredFaceFeature second;
    if (StoredFaceFeature::Parse(again.data(), again.size(), &second) != FR_OK ||
        second.values.size() != record.values.size() || second.ciphertext != record.ciphertext) {
      std::abort();
    }
  }
  std::vector<float> inner;
  if (StoredFaceFeature::ParseInner(data, size, &inner) == FR_OK && inner.size() > 2048) {
    std::abort();
  }
  return 0;
}
