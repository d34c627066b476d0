// The faces of the data manager's collection cache end to end in scan order (collections by
// ascending id, each with its faces by ascending id), their features in one contiguous array, so
// that a scan streams through memory instead of visiting one record per face. It mirrors the
// cache: made from it when a scan needs it, kept up to date when a face is added at the end, and
// dropped by any other change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "facedb/CachedFaceFeature.h"

class CachedFeatureArray {
 public:
  struct Face {
    int64_t collectionId;
    int64_t faceId;
    int32_t featureType;
    int32_t featureSubType;
    uint32_t featureSize;  // as recorded; the array holds at most StoredFaceFeature::kMaxFloats
    bool inMemory;         // false when the cache holds no feature for the face
    size_t offset;         // of its values in the array
  };

  // The values of a face whose feature the cache does not hold, with the feature's type and
  // subtype; false when they are not to be had.
  using Lookup = std::function<bool(int64_t faceId, std::vector<float>* values, int32_t* type,
                                    int32_t* subType)>;

  bool IsCurrent() const { return current_; }
  // Drops the mirror and its memory; the next Rebuild makes it again.
  void Invalidate();
  // Faces without a cached feature take their values from `lookup` when one is given.
  void Rebuild(const std::map<int64_t, CachedFaceCollection>& collections,
               const Lookup& lookup = nullptr);
  // The cache gained `face`: appended when it comes last in scan order, else the mirror is
  // dropped, as it is when memory runs short. Nothing happens while the mirror is not current.
  void Add(int64_t collectionId, int64_t faceId, const CachedFaceFeature& face);

  const std::vector<Face>& Faces() const { return faces_; }
  // [first, last) of the faces of one collection.
  std::pair<size_t, size_t> CollectionRange(int64_t collectionId) const;
  const float* Values(const Face& face) const { return values_.data() + face.offset; }

 private:
  void Append(int64_t collectionId, int64_t faceId, const CachedFaceFeature& face,
              const Lookup& lookup = nullptr);

  bool current_ = false;
  std::vector<Face> faces_;
  std::vector<float> values_;
};
