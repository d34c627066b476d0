// Feature arithmetic and the serialised feature record. Stateless; every function is
// re-entrant and touches only its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_FaceFeature.h"

namespace HVF {
struct HVFFaceFeatureInfo;
}

namespace FaceUtils {

constexpr uint32_t kFaceFeatureCapacity = 2048;
constexpr uint32_t kSpeechFeatureCapacity = 8192;

// 4 × (1 − confidence), not clamped.
float ConvertConfidenceToDistance(float confidence);
// 1 − distance / 4, and 0 once distance / 4 exceeds 1.
float ConvertDistanceToConfidence(float distance);

// How the line between two calibration points is evaluated. The recognizers fold the slope into
// one fused multiply-add; the feature helper rounds product, quotient and sum one after another.
// The two can differ in the last bit, and each caller keeps the results it has always given.
enum class SimilarityRounding { kFused, kStepwise };
// The similarity a confidence stands for on a calibration curve of rising distances: its distance
// taken to the first calibration distance above it, the first similarity (at most 1) below the
// first point, a straight line between neighbouring points, the last similarity past the curve.
// The walk covers the shorter list; the similarity list must not be empty.
float ConvertConfidenceToSimilarity(const float* distances, size_t distanceCount,
                                    const float* similarities, size_t similarityCount,
                                    float confidence, SimilarityRounding rounding);
// False (out untouched) for a null pointer or lengths that differ; else the sum of squared
// differences, without normalising.
bool SquaredEuclideanDistanceNormalized(const float* a, uint32_t lengthA, const float* b,
                                        uint32_t lengthB, float* out);
// The public scheme of a feature model: its precision thresholds are the model's distances at the
// five false-accept rates, from the strictest, as confidences.
FR_FaceFeatureScheme ToFaceFeatureScheme(const HVF::HVFFaceFeatureInfo& info, int32_t type,
                                         int32_t subType);
// Floats per vector of a model family; 0 when unknown.
uint32_t GetFeatureSizeByType(int32_t featureType, int32_t featureSubType);
// The feature models of speed levels 20 to 24 cannot run on a VPU.
bool GetVPUSupportCapability(int32_t speedLevel);

int32_t SerializeFaceFeature(const FR_FaceFeature& feature, BaseObject::IBlob** out);
int32_t DeserializeFaceFeature(const uint8_t* bytes, uint32_t length, FR_FaceFeature* out);
int32_t SerializeSpeechFeature(const FR_SpeechFeature& feature, BaseObject::IBlob** out);
int32_t DeserializeSpeechFeature(const uint8_t* bytes, uint32_t length, FR_SpeechFeature* out);

// Compares two plain or two combined features (the latter when the list holds more than one
// sub-scheme): 0 and the confidence, or a negative result code.
int32_t CompareFaceFeature(const FR_FaceFeature* a, const FR_FaceFeature* b,
                           const std::vector<FR_FaceFeatureScheme>& schemes, float* confidence);

// Expands a combined scheme into its sub-schemes; any other scheme becomes the only entry. A
// null scheme leaves the list as it was.
int32_t LoadFaceFeatureSchemes(const FR_FaceFeatureScheme* scheme,
                               std::vector<FR_FaceFeatureScheme>* list);

}  // namespace FaceUtils
