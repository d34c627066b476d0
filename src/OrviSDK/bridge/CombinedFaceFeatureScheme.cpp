/*
 * Converts between a list of sub-schemes and a single scheme record. The main sub-scheme's
 * thresholds travel in the record's own threshold field, while its type and subtype and the whole
 * mask sub-scheme go into the metadata bytes. Save and Load each fill both members, the list and
 * the packed record, and replace them only after the checks have passed, so a failed call keeps
 * the earlier state.
 */
#include "CombinedFaceFeatureScheme.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ByteCodec.h"
#include "OrviSDK/FR_Result.h"

namespace FaceUtils {
namespace {

// Written at the front of the metadata. It is separate from combinedVersion, which Save and Load
// test on the outer record.
constexpr uint32_t kMaskMetadataVersion = 1;
constexpr uint32_t kMaskThresholdCount = 5;

// The size field must be set, because DeserializeMaskMetadata turns down a mask scheme whose size
// is too small.
FR_FaceFeatureScheme CombinedSchemeEmpty() {
  FR_FaceFeatureScheme scheme{};
  scheme.size = sizeof(FR_FaceFeatureScheme);
  return scheme;
}

}  // namespace

CombinedFaceFeatureScheme::CombinedFaceFeatureScheme(
    int32_t featureType, int32_t featureSubType, int32_t version,
    const std::vector<FR_FaceFeatureScheme>& schemes, int32_t* result) {
  const int32_t code = Save(featureType, featureSubType, version, schemes);
  if (result != nullptr) *result = code;
}

CombinedFaceFeatureScheme::CombinedFaceFeatureScheme(const FR_FaceFeatureScheme* combined,
                                                     int32_t* result) {
  const int32_t code = Load(combined);
  if (result != nullptr) *result = code;
}

// Only the first two entries go into the packed record, as main and mask; further ones are kept in
// the list alone and would not come back through Load.
int32_t CombinedFaceFeatureScheme::Save(int32_t featureType, int32_t featureSubType,
                                        int32_t version,
                                        const std::vector<FR_FaceFeatureScheme>& schemes) {
  if (version != 1) return FR_NOT_SUPPORT;
  if (schemes.size() < 2) return FR_INVALID_ARGUMENT;
  std::vector<uint8_t> metadata;
  // The steps that can run out of memory come before combined_ is touched, so the list and the
  // packed record never disagree after a failure.
  try {
    SerializeMaskMetadata(schemes[0].featureType, schemes[0].featureSubType, schemes[1], &metadata);
    if (metadata.size() >= sizeof(combined_.metadata)) return FR_INCONSISTENT_VERSION;
    schemes_ = schemes;
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
  combined_ = CombinedSchemeEmpty();
  std::copy(schemes[0].precisionThreshold, schemes[0].precisionThreshold + 5,
            combined_.precisionThreshold);
  combined_.featureType = featureType;
  combined_.featureSubType = featureSubType;
  combined_.combinedVersion = version;
  combined_.metadataSize = static_cast<uint32_t>(metadata.size());
  std::memcpy(combined_.metadata, metadata.data(), metadata.size());
  return FR_OK;
}

int32_t CombinedFaceFeatureScheme::Load(const FR_FaceFeatureScheme* combined) {
  if (combined == nullptr) return FR_INVALID_ARGUMENT;
  if (combined->size < sizeof(FR_FaceFeatureScheme)) return FR_INCONSISTENT_VERSION;
  if (combined->combinedVersion != 1) return FR_NOT_SUPPORT;
  // Bounds the length by the array that holds the bytes, so the reader can't be sent past its end.
  if (combined->metadataSize == 0 || combined->metadataSize > sizeof(combined->metadata)) {
    return FR_INCONSISTENT_VERSION;
  }
  FR_FaceFeatureScheme main = CombinedSchemeEmpty();
  FR_FaceFeatureScheme mask = CombinedSchemeEmpty();
  const int32_t code = DeserializeMaskMetadata(combined->metadata, combined->metadataSize,
                                               &main.featureType, &main.featureSubType, &mask);
  if (code != FR_OK) return code;
  // The main thresholds aren't part of the metadata, so they are taken from the outer record.
  std::copy(combined->precisionThreshold, combined->precisionThreshold + 5,
            main.precisionThreshold);
  try {
    schemes_ = {main, mask};
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
  combined_ = *combined;
  return FR_OK;
}

// Five 4-byte integers, one count byte and five floats make 20 + 1 + 20 = 41 bytes.
// DeserializeMaskMetadata reads the fields in this same order, so the two must change together.
int32_t CombinedFaceFeatureScheme::SerializeMaskMetadata(int32_t mainFeatureType,
                                                         int32_t mainFeatureSubType,
                                                         const FR_FaceFeatureScheme& mask,
                                                         std::vector<uint8_t>* out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  ByteCodec::ByteWriter writer;
  writer.WriteU32(kMaskMetadataVersion);
  writer.WriteI32(mainFeatureType);
  writer.WriteI32(mainFeatureSubType);
  writer.WriteI32(mask.featureType);
  writer.WriteI32(mask.featureSubType);
  // The count of 5 fits the one-byte form, so this can't fail and the result needs no check.
  writer.WriteCompactSize(kMaskThresholdCount);
  writer.WriteFloats(mask.precisionThreshold, kMaskThresholdCount);
  *out = writer.Bytes();
  return FR_OK;
}

// Reads all fields into locals first and judges them together, since a short input yields zeros
// and sets the reader's flag instead of stopping.
int32_t CombinedFaceFeatureScheme::DeserializeMaskMetadata(const uint8_t* bytes, uint32_t length,
                                                           int32_t* mainFeatureType,
                                                           int32_t* mainFeatureSubType,
                                                           FR_FaceFeatureScheme* mask) {
  if (bytes == nullptr || mainFeatureType == nullptr || mainFeatureSubType == nullptr ||
      mask == nullptr) {
    return FR_INVALID_ARGUMENT;
  }
  if (mask->size < sizeof(FR_FaceFeatureScheme)) return FR_INCONSISTENT_VERSION;
  ByteCodec::ByteReader reader(bytes, length);
  const uint32_t version = reader.ReadU32();
  const int32_t mainType = reader.ReadI32();
  const int32_t mainSubType = reader.ReadI32();
  const int32_t maskType = reader.ReadI32();
  const int32_t maskSubType = reader.ReadI32();
  const uint32_t count = reader.ReadCompactSize();
  float thresholds[kMaskThresholdCount] = {};
  // The count comes from the input and the array holds 5 floats, so a larger one is refused before
  // ReadFloats could write past its end.
  if (count > kMaskThresholdCount) reader.Reject();
  if (reader.Ok()) reader.ReadFloats(thresholds, count);
  // Together with the test above this demands exactly 5 thresholds. A 42nd byte fails too, as
  // Finished wants the input used up. The outputs are written only after this point.
  if (!reader.Finished() || version == 0 || count < kMaskThresholdCount) {
    return FR_INCONSISTENT_VERSION;
  }
  *mainFeatureType = mainType;
  *mainFeatureSubType = mainSubType;
  mask->featureType = maskType;
  mask->featureSubType = maskSubType;
  std::copy(thresholds, thresholds + kMaskThresholdCount, mask->precisionThreshold);
  return FR_OK;
}

}  // namespace FaceUtils
