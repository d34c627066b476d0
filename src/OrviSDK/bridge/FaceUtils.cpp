/*
 * Converts between confidences, squared distances and similarities, compares features, and packs
 * them into bytes and back. CompareFaceFeature picks its path by the number of sub-schemes, the
 * kind of list LoadFaceFeatureSchemes fills: more than one goes through CombinedFaceFeature,
 * otherwise the squared distance is taken directly and turned into a confidence. The face and
 * speech serialisers share one pair of templates and pass in their own category and capacity, so
 * bytes written for one kind are refused when read as the other.
 */
#include "FaceUtils.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Blob.h"
#include "ByteCodec.h"
#include "CombinedFaceFeature.h"
#include "CombinedFaceFeatureScheme.h"
#include "OndraUtils.h"
#include "OrviSDK/FR_Result.h"
#include "l2_distance.h"
#include "ondra/api/ondra_engine.h"

namespace FaceUtils {
namespace {

constexpr uint32_t kFaceUtilsVersion = 1;
constexpr uint32_t kFaceUtilsFaceCategory = 1;
constexpr uint32_t kFaceUtilsSpeechCategory = 2;

// Writes version, category, type, subtype, count and then the floats. FaceUtilsDeserialize reads
// the same order, so the two must change together. The count is checked against the capacity
// first, because WriteFloats reads that many values from featureData.
template <class Record>
int32_t FaceUtilsSerialize(const Record& feature, uint32_t category, uint32_t capacity,
                           BaseObject::IBlob** out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  if (feature.size < sizeof(Record) || feature.featureSize > capacity) {
    return FR_INCONSISTENT_VERSION;
  }
  ByteCodec::ByteWriter writer;
  try {
    writer.WriteU32(kFaceUtilsVersion);
    writer.WriteU32(category);
    writer.WriteI32(feature.featureType);
    writer.WriteI32(feature.featureSubType);
    writer.WriteCompactSize(feature.featureSize);
    writer.WriteFloats(feature.featureData, feature.featureSize);
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
  const std::vector<uint8_t>& bytes = writer.Bytes();
  if (!BaseObject::Blob::CreateInstance(bytes.data(), static_cast<uint32_t>(bytes.size()), out)) {
    return FR_OUT_OF_MEMORY;
  }
  return FR_OK;
}

// Here out->size is an input: the caller sets it before the call, and it is checked but not
// changed. Any version except 0 is accepted, while the category must match exactly.
template <class Record>
int32_t FaceUtilsDeserialize(const uint8_t* bytes, uint32_t length, uint32_t category,
                             uint32_t capacity, Record* out) {
  if (bytes == nullptr || out == nullptr) return FR_INVALID_ARGUMENT;
  if (out->size < sizeof(Record)) return FR_INCONSISTENT_VERSION;
  ByteCodec::ByteReader reader(bytes, length);
  const uint32_t version = reader.ReadU32();
  const uint32_t readCategory = reader.ReadU32();
  const int32_t type = reader.ReadI32();
  const int32_t subType = reader.ReadI32();
  const uint32_t count = reader.ReadCompactSize();
  // Checked before the resize, so a huge count in the input neither decides the allocation nor
  // overruns featureData.
  if (count > capacity) reader.Reject();
  // Read into a scratch copy: a rejected input must leave the caller's record untouched.
  std::vector<float> values;
  if (reader.Ok()) {
    values.resize(count);
    reader.ReadFloats(values.data(), count);
  }
  if (!reader.Finished() || version == 0 || readCategory != category) {
    return FR_INCONSISTENT_VERSION;
  }
  out->featureType = type;
  out->featureSubType = subType;
  out->featureSize = count;
  std::copy(values.begin(), values.end(), out->featureData);
  return FR_OK;
}

}  // namespace

float ConvertConfidenceToDistance(float confidence) { return 4.0f * (1.0f - confidence); }

// Two unit vectors are at most 4 apart in squared distance, so 0 to 4 maps onto 1 to 0: distance 1
// gives 0.75, distance 5 gives 0. Only the low end is clamped; a negative distance would give more
// than 1.
float ConvertDistanceToConfidence(float distance) {
  if (distance * 0.25f > 1.0f) return 0.0f;
  return 1.0f - distance * 0.25f;
}

// Example with distances {1, 2}, similarities {0.9, 0.5} and confidence 0.625: d is 1.5, the first
// point above it is 2, and the result is 0.5 + 0.5 × 0.4 / 1 = 0.7.
float ConvertConfidenceToSimilarity(const float* distances, size_t distanceCount,
                                    const float* similarities, size_t similarityCount,
                                    float confidence, SimilarityRounding rounding) {
  const float d = ConvertConfidenceToDistance(confidence);
  const float* t = distances;
  const float* s = similarities;
  for (size_t i = 0; i < distanceCount && i < similarityCount; ++i) {
    // Passing this test at i after failing it at i - 1 means t[i-1] <= d < t[i], so the divisor
    // below is positive even if the curve repeats a distance. A NaN d fails at each point and ends
    // at the last similarity.
    if (!(d < t[i])) continue;
    if (i == 0) return std::fmin(s[0], 1.0f);
    if (rounding == SimilarityRounding::kFused) {
      return std::fma(t[i] - d, (s[i - 1] - s[i]) / (t[i] - t[i - 1]), s[i]);
    }
    return s[i] + (t[i] - d) * (s[i - 1] - s[i]) / (t[i] - t[i - 1]);
  }
  return s[similarityCount - 1];
}

FR_FaceFeatureScheme ToFaceFeatureScheme(const HVF::HVFFaceFeatureInfo& info, int32_t type,
                                         int32_t subType) {
  // Value-initialised, so combinedVersion stays 0 and LoadFaceFeatureSchemes takes the result as a
  // plain scheme.
  FR_FaceFeatureScheme scheme{};
  scheme.size = sizeof(FR_FaceFeatureScheme);
  const float distances[5] = {info.far_0_000001, info.far_0_00001, info.far_0_0001, info.far_0_001,
                              info.far_0_01};
  for (int i = 0; i < 5; ++i) {
    scheme.precisionThreshold[i] = ConvertDistanceToConfidence(distances[i]);
  }
  scheme.featureType = type;
  scheme.featureSubType = subType;
  return scheme;
}

bool SquaredEuclideanDistanceNormalized(const float* a, uint32_t lengthA, const float* b,
                                        uint32_t lengthB, float* out) {
  if (a == nullptr || b == nullptr || out == nullptr || lengthA != lengthB) return false;
  // The plain road, whatever the CPU offers: feature comparisons keep the bits they always had.
  *out = halvex::tovra::L2FunctionFor(halvex::tovra::L2Road::kPlain)(a, b, lengthA);
  return true;
}

// Both keys matter: type 10 has 1024 floats under subtype 0 but 512 under subtype 2.
uint32_t GetFeatureSizeByType(int32_t featureType, int32_t featureSubType) {
  if (featureSubType == 0) {
    switch (featureType) {
      case 8:
      case 9:
      case 11:
      case 12:
      case 14:
      case 15:
        return 512;
      case 7:
      case 10:
      case 13:
      case 999:
        return 1024;
      default:
        return 0;
    }
  }
  if (featureSubType == 2) {
    switch (featureType) {
      case 3:
      case 4:
      case 10:
      case 11:
      case 13:
      case 14:
        return 512;
      default:
        return 0;
    }
  }
  return 0;
}

bool GetVPUSupportCapability(int32_t speedLevel) { return speedLevel < 20 || speedLevel > 24; }

int32_t SerializeFaceFeature(const FR_FaceFeature& feature, BaseObject::IBlob** out) {
  return FaceUtilsSerialize(feature, kFaceUtilsFaceCategory, kFaceFeatureCapacity, out);
}

int32_t DeserializeFaceFeature(const uint8_t* bytes, uint32_t length, FR_FaceFeature* out) {
  return FaceUtilsDeserialize(bytes, length, kFaceUtilsFaceCategory, kFaceFeatureCapacity, out);
}

int32_t SerializeSpeechFeature(const FR_SpeechFeature& feature, BaseObject::IBlob** out) {
  return FaceUtilsSerialize(feature, kFaceUtilsSpeechCategory, kSpeechFeatureCapacity, out);
}

int32_t DeserializeSpeechFeature(const uint8_t* bytes, uint32_t length, FR_SpeechFeature* out) {
  return FaceUtilsDeserialize(bytes, length, kFaceUtilsSpeechCategory, kSpeechFeatureCapacity, out);
}

int32_t CompareFaceFeature(const FR_FaceFeature* a, const FR_FaceFeature* b,
                           const std::vector<FR_FaceFeatureScheme>& schemes, float* confidence) {
  if (a == nullptr || b == nullptr || confidence == nullptr) return FR_INVALID_ARGUMENT;
  if (a->size < sizeof(FR_FaceFeature) || b->size < sizeof(FR_FaceFeature)) {
    return FR_INCONSISTENT_VERSION;
  }
  if (a->featureType != b->featureType || a->featureSubType != b->featureSubType) {
    return FR_FEATURE_SIZE_MISMATCH;
  }
  // Type and subtype are equal by now, so looking up one of the two features is enough.
  if (OndraUtils::ToExtractModelSpeedLevel(a->featureType, a->featureSubType) == -1) {
    return FR_NOT_SUPPORT_DEPRECATED;
  }
  if (schemes.size() > 1) {
    // With several sub-schemes only subtype 2 is accepted; the type check above already made both
    // features agree on it.
    if (a->featureSubType != 2) return FR_INCONSISTENT_VERSION;
    const auto count = static_cast<uint32_t>(schemes.size());
    int32_t result = FR_OK;
    CombinedFaceFeature first(a, schemes.data(), count, true, &result);
    if (result != FR_OK) return result;
    CombinedFaceFeature second(b, schemes.data(), count, true, &result);
    if (result != FR_OK) return result;
    return first.Compare(second, confidence);
  }
  // Both counts come from the caller's records. Without this bound, two equal but oversized counts
  // would pass the length check and read past featureData.
  if (a->featureSize > kFaceFeatureCapacity || b->featureSize > kFaceFeatureCapacity) {
    return FR_INCONSISTENT_VERSION;
  }
  float distance = 0;
  if (!SquaredEuclideanDistanceNormalized(a->featureData, a->featureSize, b->featureData,
                                          b->featureSize, &distance)) {
    return FR_FEATURE_SIZE_MISMATCH;
  }
  *confidence = ConvertDistanceToConfidence(distance);
  return FR_OK;
}

int32_t LoadFaceFeatureSchemes(const FR_FaceFeatureScheme* scheme,
                               std::vector<FR_FaceFeatureScheme>* list) {
  if (list == nullptr) return FR_INVALID_ARGUMENT;
  if (scheme == nullptr) return FR_OK;
  if (scheme->size < sizeof(FR_FaceFeatureScheme)) return FR_INCONSISTENT_VERSION;
  // Only version 1 is expanded. Any other scheme is stored as it stands and replaces whatever the
  // list held.
  if (scheme->combinedVersion != 1) {
    *list = {*scheme};
    return FR_OK;
  }
  int32_t result = FR_OK;
  CombinedFaceFeatureScheme combined(scheme, &result);
  // Returning before the assignment leaves the list's earlier entries in place when the expansion
  // fails.
  if (result != FR_OK) return result;
  *list = combined.GetFeatureSchemes();
  return FR_OK;
}

}  // namespace FaceUtils
