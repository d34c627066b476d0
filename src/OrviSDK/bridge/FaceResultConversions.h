// Engine extraction records (feature vectors, age/gender/emotion, pose) turned into the SDK's
// public records. Shared by the recognizers so that every one of them bounds and cleans engine
// values the same way.
#pragma once

#include <cstdint>
#include <vector>

#include "OrviSDK/FR_FaceFeature.h"
#include "OrviSDK/FR_Records.h"
#include "ondra/api/hvf_records.h"

namespace FaceResultConversions {

// Copies at most the floats both records can hold, each non-finite value as 0, and sets the
// count, type and subtype. The record's size and the floats beyond the count are left alone.
void ToFaceFeature(const HVF::HVFFeatureVector& vector, int32_t type, int32_t subType,
                   FR_FaceFeature* out);

// A combined feature over `schemes` with `parts[i]` as sub-feature i; a null or empty part, or one
// that does not fit its sub-scheme, is marked invalid. *validParts gets bit i for each part set.
// 0, or the combined record's negative code (nothing written then).
int32_t ToCombinedFaceFeature(int32_t type, int32_t subType,
                              const std::vector<FR_FaceFeatureScheme>& schemes,
                              const HVF::HVFFeatureVector* const parts[2], FR_FaceFeature* out,
                              uint32_t* validParts);

// The parts `options` asks for (0x10 emotion and its six scores, 0x20 age, 0x40 gender and its
// three scores); the others are 0. Flags of the parts set are added to out->flags and returned.
uint32_t ToFaceAttribute(const HVF::FaceAgeGenderEmotion& attribute, uint32_t options,
                         FR_FaceAttribute* out);

// The angles when `options` has 0x80 (flag 0x80 added and returned), else 0 angles and 0.
uint32_t ToFacePose(const HVF::HVFPose& pose, uint32_t options, FR_FaceAttribute* out);

}  // namespace FaceResultConversions
