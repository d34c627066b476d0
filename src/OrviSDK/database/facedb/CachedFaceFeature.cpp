/*
 * Builds the in-memory record of one face: its own copy of the feature and a bit mask of invalid
 * sub-features. Copies of the object share one feature record through the shared pointer.
 */
#include "facedb/CachedFaceFeature.h"

#include <algorithm>
#include <cstring>

#include "CombinedFaceFeature.h"

CachedFaceFeature::CachedFaceFeature(int64_t collectionId)
    : collectionId(collectionId), feature(std::make_shared<FR_FaceFeature>()) {
  feature->size = sizeof(FR_FaceFeature);
}

CachedFaceFeature::CachedFaceFeature(int64_t collectionId, const FR_FaceFeature& source)
    : CachedFaceFeature(collectionId) {
  feature->featureType = source.featureType;
  feature->featureSubType = source.featureSubType;
  // The size is kept as given even above 2048, so readers must bound it themselves.
  feature->featureSize = source.featureSize;
  const uint32_t count = std::min<uint32_t>(source.featureSize, 2048);
  std::memcpy(feature->featureData, source.featureData, count * sizeof(float));
}

void CachedFaceFeature::SetCombinedFaceFeatureValid(
    const FaceUtils::CombinedFaceFeature& combined) {
  invalidMarker = 0;
  // The marker has 64 bits. Sub-features 0 and 2 invalid give 1 + 4 = 5.
  const uint32_t count = std::min<uint32_t>(combined.GetNumOfFaceFeatures(), 64);
  for (uint32_t i = 0; i < count; ++i) {
    if (!combined.IsFaceFeatureValid(i)) invalidMarker |= uint64_t{1} << i;
  }
}
