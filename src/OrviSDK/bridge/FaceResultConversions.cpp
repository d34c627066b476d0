/*
 * Copies engine records into the SDK's public records, bounding array lengths and replacing
 * non-finite floats with 0. The combined conversion runs each usable part through the plain one,
 * under the types of its sub-scheme, and then copies the assembled record out whole. The attribute
 * and pose conversions share one flag word: each ORs its own bits into out->flags, so both can
 * fill the same record in either order.
 */
#include "FaceResultConversions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CombinedFaceFeature.h"
#include "OndraUtils.h"
#include "OrviSDK/FR_Result.h"

namespace FaceResultConversions {
namespace {

constexpr uint32_t kEmotionScores = 6;
constexpr uint32_t kGenderScores = 3;
constexpr uint32_t kFeatureCapacity = sizeof(FR_FaceFeature::featureData) / sizeof(float);

float FiniteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

void ToFaceFeature(const HVF::HVFFeatureVector& vector, int32_t type, int32_t subType,
                   FR_FaceFeature* out) {
  // The engine's count is not trusted: it may claim more values than its vector holds.
  const uint32_t count =
      std::min({vector.length, HVF::kMaxFaceFeatureLength, kFeatureCapacity});
  for (uint32_t i = 0; i < count; ++i) out->featureData[i] = FiniteOrZero(vector.values[i]);
  out->featureSize = count;
  out->featureType = type;
  out->featureSubType = subType;
}

int32_t ToCombinedFaceFeature(int32_t type, int32_t subType,
                              const std::vector<FR_FaceFeatureScheme>& schemes,
                              const HVF::HVFFeatureVector* const parts[2], FR_FaceFeature* out,
                              uint32_t* validParts) {
  *validParts = 0;
  int32_t result = 0;
  FaceUtils::CombinedFaceFeature combined(type, subType, schemes, &result);
  if (result < 0) return result;
  // The parts array has two entries, so a scheme with more sub-features must not drive the index
  // past 1.
  const uint32_t slots = std::min<uint32_t>(2, combined.GetNumOfFaceFeatures());
  for (uint32_t i = 0; i < slots; ++i) {
    bool set = false;
    if (parts[i] != nullptr && parts[i]->length > 0 && i < schemes.size()) {
      FR_FaceFeature sub;
      // Zeroed first because ToFaceFeature leaves the floats past the count alone; SetFaceFeature
      // would otherwise be handed stack leftovers.
      std::memset(&sub, 0, sizeof(sub));
      sub.size = sizeof(sub);
      ToFaceFeature(*parts[i], schemes[i].featureType, schemes[i].featureSubType, &sub);
      set = combined.SetFaceFeature(i, sub) >= 0;
    }
    if (set) {
      *validParts |= 1u << i;
    } else {
      // A slot without a usable part is marked explicitly. With only part 1 set, *validParts ends
      // as 2.
      combined.SetFaceFeatureValid(i, false);
    }
  }
  if (combined.GetCombinedFaceFeature() == nullptr) return FR_INCONSISTENT_VERSION;
  // The whole record is overwritten, its size field included, so nothing the caller put in out
  // survives.
  std::memcpy(out, combined.GetCombinedFaceFeature(), sizeof(FR_FaceFeature));
  return 0;
}

uint32_t ToFaceAttribute(const HVF::FaceAgeGenderEmotion& attribute, uint32_t options,
                         FR_FaceAttribute* out) {
  uint32_t flags = 0;
  out->gender = 0;
  out->genderConfidenceCount = 0;
  if ((options & 0x40) != 0) {
    out->gender = OndraUtils::ToGender(attribute.gender);
    out->genderConfidenceCount = kGenderScores;
    for (uint32_t i = 0; i < kGenderScores; ++i) {
      out->genderConfidences[i] = FiniteOrZero(attribute.gender_scores[i]);
    }
    flags |= 0x40;
  }
  out->age = 0;
  if ((options & 0x20) != 0) {
    out->age = FiniteOrZero(attribute.age);
    flags |= 0x20;
  }
  out->emotion = 0;
  out->emotionConfidenceCount = 0;
  if ((options & 0x10) != 0) {
    out->emotion = OndraUtils::ToEmotion(attribute.emotion);
    out->emotionConfidenceCount = kEmotionScores;
    for (uint32_t i = 0; i < kEmotionScores; ++i) {
      out->emotionConfidences[i] = FiniteOrZero(attribute.emotion_scores[i]);
    }
    flags |= 0x10;
  }
  // ORed in, so a pose flag already on the record survives. Options 0x50 add and return 0x50, and
  // the age stays 0.
  out->flags |= flags;
  return flags;
}

uint32_t ToFacePose(const HVF::HVFPose& pose, uint32_t options, FR_FaceAttribute* out) {
  out->yaw = out->pitch = out->roll = 0;
  if ((options & 0x80) == 0) return 0;
  out->yaw = FiniteOrZero(pose.yaw);
  out->pitch = FiniteOrZero(pose.pitch);
  out->roll = FiniteOrZero(pose.roll);
  out->flags |= 0x80;
  return 0x80;
}

}  // namespace FaceResultConversions
