/*
 * Lays the cached features out as a list of face entries and one float array into which each entry
 * points by offset. Rebuild fills both from the cache's maps, whose ascending keys supply the scan
 * order; Add extends them only at the end. CollectionRange depends on that order for its binary
 * search.
 */
#include "facedb/CachedFeatureArray.h"

#include <algorithm>
#include <new>

#include "facedb/StoredFaceFeature.h"

namespace {

// The data manager's bound on a feature's floats, which every cached feature keeps.
static_assert(StoredFaceFeature::kMaxFloats <= sizeof(FR_FaceFeature::featureData) / sizeof(float),
              "a stored feature fits a feature record");

// Rebuild's count and Append's copy both use this bound, so the reserved room matches what is
// copied.
uint32_t FeatureArrayValueCount(const FR_FaceFeature& feature) {
  return std::min<uint32_t>(feature.featureSize, StoredFaceFeature::kMaxFloats);
}

}  // namespace

void CachedFeatureArray::Invalidate() {
  current_ = false;
  // Swapping with an empty vector gives the memory back, whereas clear() would keep the capacity.
  std::vector<Face>().swap(faces_);
  std::vector<float>().swap(values_);
}

void CachedFeatureArray::Rebuild(const std::map<int64_t, CachedFaceCollection>& collections,
                                 const Lookup& lookup) {
  // Runs first so that an exception further down leaves the mirror marked as not current; the flag
  // is set only after the last face.
  Invalidate();
  // Counting first lets each array be reserved once. Values that come from `lookup` are not in the
  // count, so the array may still grow for them.
  size_t faces = 0, values = 0;
  for (const auto& collection : collections) {
    faces += collection.second.faces.size();
    for (const auto& face : collection.second.faces) {
      if (face.second.feature) values += FeatureArrayValueCount(*face.second.feature);
    }
  }
  faces_.reserve(faces);
  values_.reserve(values);
  for (const auto& collection : collections) {
    for (const auto& face : collection.second.faces) {
      Append(collection.first, face.first, face.second, lookup);
    }
  }
  current_ = true;
}

void CachedFeatureArray::Add(int64_t collectionId, int64_t faceId, const CachedFaceFeature& face) {
  if (!current_) return;
  // After an entry (2, 9), the faces (2, 10) and (3, 1) can be appended; (2, 5) or a repeated (2,
  // 9) drops the mirror.
  const bool last = faces_.empty() || collectionId > faces_.back().collectionId ||
                    (collectionId == faces_.back().collectionId && faceId > faces_.back().faceId);
  if (!last) {
    Invalidate();
    return;
  }
  // Append adds the values before the entry, so running out of memory between the two would leave
  // values without a face.
  try {
    Append(collectionId, faceId, face);
  } catch (const std::bad_alloc&) {
    Invalidate();  // made again by the next scan, which reports a lack of memory itself
  }
}

void CachedFeatureArray::Append(int64_t collectionId, int64_t faceId,
                                const CachedFaceFeature& face, const Lookup& lookup) {
  const FR_FaceFeature* feature = face.feature.get();
  // The offset is the array's size before the face's own values go in. A face without values still
  // gets an entry, with inMemory false.
  Face entry{collectionId, faceId, 0, 0, 0, feature != nullptr, values_.size()};
  if (feature != nullptr) {
    entry.featureType = feature->featureType;
    entry.featureSubType = feature->featureSubType;
    entry.featureSize = feature->featureSize;
    values_.insert(values_.end(), feature->featureData,
                   feature->featureData + FeatureArrayValueCount(*feature));
  } else if (lookup) {
    std::vector<float> values;
    entry.inMemory = lookup(faceId, &values, &entry.featureType, &entry.featureSubType) &&
                     values.size() <= StoredFaceFeature::kMaxFloats;
    if (entry.inMemory) {
      entry.featureSize = static_cast<uint32_t>(values.size());
      values_.insert(values_.end(), values.begin(), values.end());
    }
  }
  faces_.push_back(entry);
}

std::pair<size_t, size_t> CachedFeatureArray::CollectionRange(int64_t collectionId) const {
  const auto below = [](const Face& face, int64_t id) { return face.collectionId < id; };
  const auto above = [](int64_t id, const Face& face) { return id < face.collectionId; };
  const auto first = std::lower_bound(faces_.begin(), faces_.end(), collectionId, below);
  // For a collection without faces both searches stop at the same place, which gives an empty
  // range.
  const auto last = std::upper_bound(first, faces_.end(), collectionId, above);
  return {static_cast<size_t>(first - faces_.begin()), static_cast<size_t>(last - faces_.begin())};
}
