/*
 * Reads, builds and compares records that hold several sub-features in one float array. Word 0
 * carries a tag and the count, then comes a descriptor and size pair for each sub-feature, then
 * the vectors back to back in the same order. Load checks an existing record and Save lays out an
 * empty one; the constructors run one of them before the accessors are used. Vectors have no
 * stored offset, so DataOffset finds them by adding up the sizes before them.
 */
#include "CombinedFaceFeature.h"

#include <cmath>
#include <cstring>

#include "FaceUtils.h"
#include "OrviSDK/FR_Result.h"

namespace FaceUtils {
namespace {

// Sits in the low byte of word 0, with the count in the next byte: two sub-features give 0x2CF,
// stored as 719.0.
constexpr int32_t kCombinedHeaderTag = 0xCF;
// Lies just above the type and subtype bytes. Type 9 with subtype 1 is 0x109, and 0x10109 once
// valid; a float holds integers of this size exactly.
constexpr int32_t kCombinedValidBit = 0x10000;

// Words are integers stored as float values; anything that is not one reads as negative, which
// makes the record invalid.
int32_t CombinedWordFromFloat(float value) {
  // The range is tested before the cast because converting a float that doesn't fit an int32_t is
  // undefined. The upper bound itself is already one too large.
  if (!std::isfinite(value) || value < -2147483648.0f || value >= 2147483648.0f) return -1;
  const auto word = static_cast<int32_t>(value);
  // Rejects fractions: 2.5 casts to 2, which no longer equals the input.
  return static_cast<float>(word) == value ? word : -1;
}

int32_t CombinedDescriptor(int32_t type, int32_t subType) {
  return ((subType & 0xFF) << 8) | (type & 0xFF);
}

std::unique_ptr<FR_FaceFeature> CombinedEmptyRecord() {
  std::unique_ptr<FR_FaceFeature> record(new FR_FaceFeature());
  record->size = sizeof(FR_FaceFeature);
  return record;
}

}  // namespace

CombinedFaceFeature::CombinedFaceFeature(const FR_FaceFeature* feature,
                                         const FR_FaceFeatureScheme* schemes, uint32_t count,
                                         bool borrow, int32_t* result) {
  // Nothing is stored until the check passes, so after a failure the pointers stay null and the
  // count of sub-features reads as 0.
  const int32_t code = Load(feature, schemes, count);
  if (result != nullptr) *result = code;
  if (code != FR_OK) return;
  if (borrow) {
    // writable_ stays null here, which is what makes the setters refuse a borrowed record.
    record_ = feature;
    schemes_ = schemes;
  } else {
    ownRecord_.reset(new FR_FaceFeature(*feature));
    ownSchemes_.assign(schemes, schemes + count);
    // These pointers lead into storage the object owns, which is why the caller's record may go
    // away after this.
    record_ = writable_ = ownRecord_.get();
    schemes_ = ownSchemes_.data();
  }
  schemeCount_ = count;
}

CombinedFaceFeature::CombinedFaceFeature(int32_t featureType, int32_t featureSubType,
                                         const std::vector<FR_FaceFeatureScheme>& schemes,
                                         int32_t* result)
    : ownRecord_(CombinedEmptyRecord()), ownSchemes_(schemes) {
  // The record is kept even when Save fails. Save has then cleared it, so its header word is 0 and
  // it reports no sub-features.
  record_ = writable_ = ownRecord_.get();
  schemes_ = ownSchemes_.data();
  schemeCount_ = static_cast<uint32_t>(ownSchemes_.size());
  const int32_t code =
      Save(writable_, featureType, featureSubType, ownSchemes_.data(), schemeCount_);
  if (result != nullptr) *result = code;
}

int32_t CombinedFaceFeature::Word(uint32_t index) const {
  return CombinedWordFromFloat(record_->featureData[index]);
}

// Returning 0 for a missing or unreadable header makes the index checks of the other accessors
// turn down every index before they touch the record.
uint32_t CombinedFaceFeature::GetNumOfFaceFeatures() const {
  if (record_ == nullptr) return 0;
  const int32_t header = Word(0);
  return header < 0 ? 0 : static_cast<uint32_t>((header >> 8) & 0xFF);
}

int32_t CombinedFaceFeature::GetFeatureType(uint32_t index) const {
  if (index >= GetNumOfFaceFeatures()) return 0;
  const int32_t descriptor = Word(1 + 2 * index);
  return descriptor < 0 ? 0 : descriptor & 0xFF;
}

int32_t CombinedFaceFeature::GetFeatureSubType(uint32_t index) const {
  if (index >= GetNumOfFaceFeatures()) return 0;
  const int32_t descriptor = Word(1 + 2 * index);
  return descriptor < 0 ? 0 : (descriptor >> 8) & 0xFF;
}

int32_t CombinedFaceFeature::GetFeatureSize(uint32_t index) const {
  if (index >= GetNumOfFaceFeatures()) return 0;
  return Word(2 + 2 * index);
}

// Tells only whether the slot is marked as filled; the vector itself is not examined.
bool CombinedFaceFeature::IsFaceFeatureValid(uint32_t index) const {
  if (index >= GetNumOfFaceFeatures()) return false;
  const int32_t descriptor = Word(1 + 2 * index);
  return descriptor >= 0 && (descriptor & kCombinedValidBit) != 0;
}

// The caller must have checked the index already. With two slots of 512 floats the table takes 5
// floats, so slot 0 starts at 5 and slot 1 at 5 + 512 = 517.
int64_t CombinedFaceFeature::DataOffset(uint32_t index) const {
  const uint32_t count = GetNumOfFaceFeatures();
  int64_t offset = 2 * static_cast<int64_t>(count) + 1;
  for (uint32_t i = 0; i < index; ++i) {
    const int32_t size = Word(2 + 2 * i);
    // A negative size would pull the offset back over the table or an earlier vector.
    if (size < 0) return -1;
    offset += size;
  }
  const int32_t size = Word(2 + 2 * index);
  if (size < 0 || offset + size > static_cast<int64_t>(kFaceFeatureCapacity)) return -1;
  return offset;
}

const float* CombinedFaceFeature::GetFeatureData(uint32_t index) const {
  if (!IsFaceFeatureValid(index)) return nullptr;
  const int64_t offset = DataOffset(index);
  return offset < 0 ? nullptr : record_->featureData + offset;
}

// Runs first in both setters. The order matters, since the index can be judged only once a record
// is known to exist.
int32_t CombinedFaceFeature::CheckWritable(uint32_t index) const {
  if (record_ == nullptr) return FR_NOT_INIT;
  if (writable_ == nullptr) return FR_FAIL;
  if (index >= GetNumOfFaceFeatures()) return FR_INDEX_OUT_OF_RANGE;
  return FR_OK;
}

int32_t CombinedFaceFeature::SetFaceFeatureValid(uint32_t index, bool valid) {
  const int32_t code = CheckWritable(index);
  if (code != FR_OK) return code;
  int32_t descriptor = Word(1 + 2 * index);
  // Changes only the flag and leaves the vector in place, so a slot that is switched off can be
  // switched on again without new data.
  descriptor = valid ? (descriptor | kCombinedValidBit) : (descriptor & ~kCombinedValidBit);
  writable_->featureData[1 + 2 * index] = static_cast<float>(descriptor);
  return FR_OK;
}

// Fills a slot laid out by Save. Type, subtype and size must equal what the table says, because a
// different size would shift or overwrite the vectors that follow.
int32_t CombinedFaceFeature::SetFaceFeature(uint32_t index, const FR_FaceFeature& feature) {
  const int32_t code = CheckWritable(index);
  if (code != FR_OK) return code;
  if (feature.size < sizeof(FR_FaceFeature) || feature.featureSize > kFaceFeatureCapacity) {
    return FR_INCONSISTENT_VERSION;
  }
  const int32_t descriptor = Word(1 + 2 * index);
  if (descriptor < 0 || feature.featureType != (descriptor & 0xFF) ||
      feature.featureSubType != ((descriptor >> 8) & 0xFF)) {
    return FR_INCONSISTENT_VERSION;
  }
  const int32_t slotSize = Word(2 + 2 * index);
  const int64_t offset = DataOffset(index);
  if (slotSize < 0 || offset < 0 || feature.featureSize != static_cast<uint32_t>(slotSize)) {
    return FR_INCONSISTENT_VERSION;
  }
  std::memcpy(writable_->featureData + offset, feature.featureData,
              sizeof(float) * feature.featureSize);
  // The slot is marked valid only after the data is in place.
  writable_->featureData[1 + 2 * index] = static_cast<float>(descriptor | kCombinedValidBit);
  return FR_OK;
}

int32_t CombinedFaceFeature::Compare(const CombinedFaceFeature& other, float* confidence) const {
  if (confidence == nullptr) return FR_INVALID_ARGUMENT;
  if (record_ == nullptr || other.record_ == nullptr) return FR_INCONSISTENT_VERSION;
  // Separates an unreadable header from a readable one; the count alone would be 0 in both cases.
  if (Word(0) < 0 || other.Word(0) < 0) return FR_INCONSISTENT_VERSION;
  const uint32_t count = GetNumOfFaceFeatures();
  if (count == 0 || count != other.GetNumOfFaceFeatures()) return FR_INCONSISTENT_VERSION;
  for (uint32_t i = 0; i < count; ++i) {
    // A pair that can't be compared is passed over rather than failing the call, so a record
    // lacking its first sub-feature can still match on the second.
    if (!IsFaceFeatureValid(i) || !other.IsFaceFeatureValid(i)) continue;
    if (GetFeatureType(i) != other.GetFeatureType(i) ||
        GetFeatureSubType(i) != other.GetFeatureSubType(i)) {
      continue;
    }
    const int32_t size = GetFeatureSize(i);
    if (size <= 0 || size != other.GetFeatureSize(i)) continue;
    const float* mine = GetFeatureData(i);
    const float* theirs = other.GetFeatureData(i);
    float distance = 0;
    if (!SquaredEuclideanDistanceNormalized(mine, static_cast<uint32_t>(size), theirs,
                                            static_cast<uint32_t>(size), &distance)) {
      continue;
    }
    // The target is this object's scheme 0, whichever slot matched, while the source is the other
    // record's scheme for that slot. A match in slot 1 is thus still reported on the scale of
    // scheme 0, and swapping the two objects can change the result.
    if (schemes_ == nullptr || schemeCount_ == 0 || other.schemes_ == nullptr ||
        i >= other.schemeCount_) {
      continue;
    }
    *confidence = ConvertConfidenceFromScheme(ConvertDistanceToConfidence(distance), schemes_[0],
                                              other.schemes_[i]);
    return FR_OK;
  }
  // Reached when no pair could be compared, for whatever reason; the caller's confidence has not
  // been written.
  return FR_FEATURE_SIZE_MISMATCH;
}

int32_t CombinedFaceFeature::Load(const FR_FaceFeature* feature,
                                  const FR_FaceFeatureScheme* schemes, uint32_t count) {
  if (feature == nullptr || schemes == nullptr) return FR_INVALID_ARGUMENT;
  if (feature->size < sizeof(FR_FaceFeature)) return FR_INCONSISTENT_VERSION;
  if (feature->featureType == 0 || feature->featureSubType == 0) return FR_INVALID_ARGUMENT;
  if (feature->featureSize == 0 || feature->featureSize > kFaceFeatureCapacity) {
    return FR_INCONSISTENT_VERSION;
  }
  const int32_t header = CombinedWordFromFloat(feature->featureData[0]);
  if (header < 0 || (header & 0xFF) != kCombinedHeaderTag ||
      static_cast<uint32_t>((header >> 8) & 0xFF) != count) {
    return FR_INCONSISTENT_VERSION;
  }
  int64_t total = 2 * static_cast<int64_t>(count) + 1;
  // Must come before the loop: it proves that the table lies within featureSize, which was held to
  // the capacity above, so the reads below stay inside the array.
  if (feature->featureSize < total) return FR_INCONSISTENT_VERSION;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t descriptor = CombinedWordFromFloat(feature->featureData[1 + 2 * i]);
    const int32_t size = CombinedWordFromFloat(feature->featureData[2 + 2 * i]);
    if (descriptor < 0 || size < 0) return FR_INCONSISTENT_VERSION;
    total += size;
  }
  // The table and vectors must fill the record exactly. Two slots of 512 need 5 + 1024 = 1029
  // floats, no more and no fewer.
  return total == feature->featureSize ? FR_OK : FR_INCONSISTENT_VERSION;
}

int32_t CombinedFaceFeature::Save(FR_FaceFeature* out, int32_t featureType, int32_t featureSubType,
                                  const FR_FaceFeatureScheme* schemes, uint32_t count) {
  if (out == nullptr || schemes == nullptr) return FR_INVALID_ARGUMENT;
  // Clearing first leaves the vectors at zero and the valid bits unset until SetFaceFeature fills
  // them.
  std::memset(out, 0, sizeof(FR_FaceFeature));
  out->size = sizeof(FR_FaceFeature);
  // Wipes a half-written table, so a failed call leaves no partial layout behind.
  const auto fail = [out](int32_t code) {
    std::memset(out, 0, sizeof(FR_FaceFeature));
    out->size = sizeof(FR_FaceFeature);
    return code;
  };
  uint64_t total = 2 * static_cast<uint64_t>(count) + 1;
  // The table of contents alone must fit before any of it is written.
  if (total > kFaceFeatureCapacity) return fail(FR_OUT_OF_MEMORY);
  out->featureType = featureType;
  out->featureSubType = featureSubType;
  out->featureData[0] = static_cast<float>(((count & 0xFF) << 8) | kCombinedHeaderTag);
  for (uint32_t i = 0; i < count; ++i) {
    if (schemes[i].size < sizeof(FR_FaceFeatureScheme)) return fail(FR_INCONSISTENT_VERSION);
    const uint32_t size = GetFeatureSizeByType(schemes[i].featureType, schemes[i].featureSubType);
    out->featureData[1 + 2 * i] =
        static_cast<float>(CombinedDescriptor(schemes[i].featureType, schemes[i].featureSubType));
    out->featureData[2 + 2 * i] = static_cast<float>(size);
    total += size;
    // Checked after each slot, so an oversized list stops at the first one that doesn't fit.
    if (total > kFaceFeatureCapacity) return fail(FR_OUT_OF_MEMORY);
  }
  out->featureSize = static_cast<uint32_t>(total);
  return FR_OK;
}

// Maps piecewise linearly and expects thresholds in falling order. With source 0.9, 0.8, 0.7, 0.6,
// 0.5 and target 0.8, 0.7, 0.6, 0.5, 0.4, an x of 0.85 lies halfway between the first two and
// gives 0.75, while 0.95 gives 0.8 + 0.05 * 0.2 / 0.1 = 0.9.
float CombinedFaceFeature::ConvertConfidenceFromScheme(float x, const FR_FaceFeatureScheme& target,
                                                       const FR_FaceFeatureScheme& source) {
  const float* f = source.precisionThreshold;
  const float* t = target.precisionThreshold;
  // A first threshold of 1 or more would make the divisor zero or negative, so the target's first
  // threshold is returned.
  if (x >= f[0]) return f[0] >= 1.0f ? t[0] : t[0] + (x - f[0]) * (1.0f - t[0]) / (1.0f - f[0]);
  for (int k = 1; k < 5; ++k) {
    if (x >= f[k]) {
      // Equal or rising neighbours leave no interval to interpolate over.
      if (f[k - 1] <= f[k]) return t[k];
      return t[k] + (t[k - 1] - t[k]) * (x - f[k]) / (f[k - 1] - f[k]);
    }
  }
  // Below the last threshold the line runs to zero: in the example above 0.25 gives 0.25 * 0.4 /
  // 0.5 = 0.2.
  return f[4] <= 0.0f ? 0.0f : x * t[4] / f[4];
}

}  // namespace FaceUtils
