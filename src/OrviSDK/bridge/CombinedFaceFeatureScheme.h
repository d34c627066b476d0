// Packs a main and a mask sub-scheme into one FR_FaceFeatureScheme (combinedVersion 1), whose
// metadata carries the mask sub-scheme in serialised form, and expands such a record again.
#pragma once

#include <cstdint>
#include <vector>

#include "OrviSDK/FR_FaceFeature.h"

namespace FaceUtils {

class CombinedFaceFeatureScheme {
 public:
  CombinedFaceFeatureScheme(int32_t featureType, int32_t featureSubType, int32_t version,
                            const std::vector<FR_FaceFeatureScheme>& schemes, int32_t* result);
  CombinedFaceFeatureScheme(const FR_FaceFeatureScheme* combined, int32_t* result);

  const std::vector<FR_FaceFeatureScheme>& GetFeatureSchemes() const { return schemes_; }
  const FR_FaceFeatureScheme& GetCombinedFaceFeatureScheme() const { return combined_; }

  int32_t Save(int32_t featureType, int32_t featureSubType, int32_t version,
               const std::vector<FR_FaceFeatureScheme>& schemes);
  int32_t Load(const FR_FaceFeatureScheme* combined);

  // The 41 metadata bytes: 0, or -4 for a null out.
  static int32_t SerializeMaskMetadata(int32_t mainFeatureType, int32_t mainFeatureSubType,
                                       const FR_FaceFeatureScheme& mask, std::vector<uint8_t>* out);
  // Fills the mask scheme's type, subtype and thresholds; the outputs are untouched on failure.
  static int32_t DeserializeMaskMetadata(const uint8_t* bytes, uint32_t length,
                                         int32_t* mainFeatureType, int32_t* mainFeatureSubType,
                                         FR_FaceFeatureScheme* mask);

 private:
  std::vector<FR_FaceFeatureScheme> schemes_;
  FR_FaceFeatureScheme combined_{};
};

}  // namespace FaceUtils
