// One face of the data manager's in-memory collection cache: its collection, its feature while
// the fast-search seekers do not hold it, and which sub-features of a combined feature the
// seekers lack.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "OrviSDK/FR_FaceFeature.h"

namespace FaceUtils {
class CombinedFaceFeature;
}

class CachedFaceFeature {
 public:
  CachedFaceFeature() = default;
  // A zero feature record of 8208 bytes.
  explicit CachedFaceFeature(int64_t collectionId);
  // A copy of the first min(featureSize, 2048) values of `feature`.
  CachedFaceFeature(int64_t collectionId, const FR_FaceFeature& feature);

  // Bit i set for every sub-feature i that is not valid.
  void SetCombinedFaceFeatureValid(const FaceUtils::CombinedFaceFeature& combined);
  bool IsFaceFeatureValid(uint32_t index) const { return ((invalidMarker >> index) & 1u) == 0; }

  int64_t collectionId = 0;
  std::shared_ptr<FR_FaceFeature> feature;
  uint64_t invalidMarker = 0;
};

struct CachedFaceCollection {
  std::string name;
  std::map<int64_t, CachedFaceFeature> faces;
};
