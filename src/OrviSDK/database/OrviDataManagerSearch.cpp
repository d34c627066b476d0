// Similarity search: the fast road through one seeker, or a scan of the cache, all feeding one
// bounded heap that orders candidates by squared distance, then by face id. Plain features are
// scanned from the cache's contiguous mirror with the seekers' own vectorised distance.
#include <algorithm>
#include <cstring>
#include <new>

#include "CombinedFaceFeature.h"
#include "CombinedFaceFeatureScheme.h"
#include "FaceUtils.h"
#include "OrviDataManager.h"
#include "OrviSDK/FR_Result.h"
#include "facedb/StoredFaceFeature.h"
#include "hv_utility/time/stop_watch.h"
#include "l2_distance.h"

// Answers a query for the nearest stored faces. SearchSimilarFace checks its arguments, then takes
// mutex_ and holds it to the end, since the cache, the mirror and the seekers are shared state. It
// picks one of three roads: SearchBySeeker, ScanAllCollections or ScanCollection. Whichever runs
// fills the same heap of these candidates; the scans go through AddFaceCandidate, which enforces
// limit and count, while SearchBySeeker cuts its own list first. The heap is then emptied from
// worst to best into the caller's array, and distances become confidences only at that point.
struct OrviDataManager::Candidate {
  int64_t collectionId;
  int64_t faceId;
  float distance;
};

namespace {

using SearchCandidate = OrviDataManager::Candidate;

// Nearer first, and among equal distances the smaller face id: a heap under this order keeps the
// worst candidate on top.
bool SearchSimilarCompare(const SearchCandidate& a, const SearchCandidate& b) {
  // With equal distances 0.3 and face ids 7 and 9, id 7 sorts first, so id 9 sits higher in the
  // heap and is dropped first. This must stay a strict ordering, as both std::sort and the heap
  // functions need one.
  if (a.distance != b.distance) return a.distance < b.distance;
  return a.faceId < b.faceId;
}

void SearchPush(std::vector<SearchCandidate>* heap, const SearchCandidate& candidate) {
  heap->push_back(candidate);
  std::push_heap(heap->begin(), heap->end(), SearchSimilarCompare);
}

// Removes and returns the worst candidate. std::pop_heap only moves it to the back of the vector,
// so it is copied from there before pop_back. The heap must not be empty.
SearchCandidate SearchPop(std::vector<SearchCandidate>* heap) {
  std::pop_heap(heap->begin(), heap->end(), SearchSimilarCompare);
  const SearchCandidate top = heap->back();
  heap->pop_back();
  return top;
}

// Leaves the length out, unlike SearchSameKind: it serves the combined road, where the comparison
// itself reports features it cannot match.
bool SearchSameType(const FR_FaceFeature& a, const FR_FaceFeature& b) {
  return a.featureType == b.featureType && a.featureSubType == b.featureSubType;
}

// A stored feature of the query's type and subtype, and of its length: the plain comparison
// skips any other.
bool SearchSameKind(int32_t type, int32_t subType, uint32_t size, const FR_FaceFeature& query) {
  return type == query.featureType && subType == query.featureSubType && size == query.featureSize;
}

}  // namespace

// Offers one face to the bounded heap. The result does not say whether the face was kept: true
// means the scan may stop, which happens only when one face is wanted and its distance is 0,
// because no squared distance can be smaller.
bool OrviDataManager::AddFaceCandidate(float maxDistance, int64_t collectionId, int64_t faceId,
                                       float distance, int maxCount, std::vector<Candidate>* heap) {
  // Written as a negated <= so that a NaN distance is refused too; a plain > would let it into the
  // heap and break its order.
  if (!(distance <= maxDistance)) return false;
  const Candidate candidate{collectionId, faceId, distance};
  if (heap->empty()) {
    SearchPush(heap, candidate);
    return maxCount == 1 && distance == 0.0f;
  }
  if (maxCount == 1) {
    // A heap of one element needs no reordering, so the front is simply overwritten.
    if (heap->front().distance > distance) heap->front() = candidate;
    return heap->front().distance == 0.0f;
  }
  if (static_cast<int>(heap->size()) >= maxCount) {
    // Only a strictly greater distance is turned away here. A tie goes through push and pop, where
    // the face id decides: with {0.5, id 9} on top of a full heap, a new {0.5, id 4} pushes out id
    // 9, whereas a new {0.5, id 12} is itself popped again.
    if (distance > heap->front().distance) return false;
    SearchPush(heap, candidate);
    SearchPop(heap);
    return false;
  }
  SearchPush(heap, candidate);
  return false;
}

// Without a combined scheme this is the squared L2 distance of the raw vectors; with one, the
// schemes yield a confidence that is converted to a distance, so both kinds can be ranked in the
// same heap. On failure *distance is left unwritten.
int32_t OrviDataManager::CompareFaceFeatureToDistance(const FR_FaceFeature& a,
                                                      const FR_FaceFeature& b,
                                                      float* distance) const {
  if (!combinedScheme_) {
    // The one length passed to L2Squared holds for both vectors, so unequal lengths, or one above
    // kMaxFloats, must be refused before any element is read.
    if (a.featureSize != b.featureSize || a.featureSize > StoredFaceFeature::kMaxFloats) {
      return FR_FEATURE_SIZE_MISMATCH;
    }
    *distance = halvex::tovra::L2Squared(a.featureData, b.featureData, a.featureSize);
    return FR_OK;
  }
  float confidence = 0.0f;
  const int32_t rc =
      FaceUtils::CompareFaceFeature(&a, &b, combinedScheme_->GetFeatureSchemes(), &confidence);
  if (rc < 0) return rc;
  *distance = FaceUtils::ConvertConfidenceToDistance(confidence);
  return FR_OK;
}

// The mirror image of CompareFaceFeatureToDistance: here the plain road takes the detour, through
// the distance, and the combined road gives its confidence directly.
int32_t OrviDataManager::CompareFaceFeatureToConfidence(const FR_FaceFeature& a,
                                                        const FR_FaceFeature& b,
                                                        float* confidence) const {
  if (!combinedScheme_) {
    float distance = 0.0f;
    const int32_t rc = CompareFaceFeatureToDistance(a, b, &distance);
    if (rc < 0) return rc;
    *confidence = FaceUtils::ConvertDistanceToConfidence(distance);
    return FR_OK;
  }
  return FaceUtils::CompareFaceFeature(&a, &b, combinedScheme_->GetFeatureSchemes(), confidence);
}

float OrviDataManager::ConvertConfidence(float confidence, uint32_t index) const {
  // Scheme 0 is the reference, so its confidences need no conversion. An index beyond the scheme
  // list also returns the value unchanged.
  if (index == 0 || !combinedScheme_) return confidence;
  const auto& schemes = combinedScheme_->GetFeatureSchemes();
  if (index >= schemes.size()) return confidence;
  return FaceUtils::CombinedFaceFeature::ConvertConfidenceFromScheme(confidence, schemes[0],
                                                                     schemes[index]);
}

// Asks one seeker for the nearest neighbours, sorts them, cuts them to maxCount and keeps those
// within the threshold. For a combined query, index names both the part of the query to use and
// the seeker that is asked. maxCount must be at least 1, as found[wanted - 1] is read below.
int32_t OrviDataManager::SearchBySeeker(uint32_t index, const FR_FaceFeature& query,
                                        const FaceUtils::CombinedFaceFeature* combinedQuery,
                                        float threshold, int maxCount,
                                        std::vector<Candidate>* heap) {
  halvex::tovra::SpSeeker seeker = seekers_[index];
  // An empty or absent seeker is no error: the heap stays empty and the caller reports
  // FR_NOT_FOUND.
  if (!seeker || seeker->GetNumOfFeatureInfos() == 0) return FR_OK;
  int32_t size = static_cast<int32_t>(query.featureSize);
  const float* data = query.featureData;
  float maxDistance = FaceUtils::ConvertConfidenceToDistance(threshold);
  const bool otherScheme = combinedQuery != nullptr && index > 0;
  // May be null, but is dereferenced only under otherScheme, which needs a combined query, and
  // SearchSimilarFace makes one only when combinedScheme_ is set.
  const auto* schemes = combinedScheme_ ? &combinedScheme_->GetFeatureSchemes() : nullptr;
  if (combinedQuery != nullptr) {
    size = combinedQuery->GetFeatureSize(index);
    data = combinedQuery->GetFeatureData(index);
  }
  // The seeker's distances belong to the scheme at index, while the threshold is given for scheme
  // 0. The threshold is therefore converted before the comparison, and the distances that pass are
  // converted below with the two schemes in the opposite order.
  if (otherScheme) {
    maxDistance = FaceUtils::ConvertConfidenceToDistance(
        FaceUtils::CombinedFaceFeature::ConvertConfidenceFromScheme(threshold, (*schemes)[index],
                                                                    (*schemes)[0]));
  }
  // Neighbours tied with the last wanted one may lie beyond it: ask for one more than wanted,
  // and for twice as many while the extra one still ties, so that ties go by face id.
  const uint64_t stored = seeker->GetNumOfFeatureInfos();
  const uint64_t wanted = static_cast<uint64_t>(maxCount);
  std::vector<Candidate> found;
  // With 3 wanted and 100 stored, the first request is for 4. Distances 1, 2, 2, 5 end the loop,
  // as the third is nearer than the last; 1, 2, 2, 2 do not, and the next request is for 8. The
  // cap at the stored count makes the loop end even if all faces tie.
  for (uint64_t ask = std::min<uint64_t>(wanted + 1, stored);;) {
    halvex::tovra::SpNeighborQueue neighbors;
    const halvex::Result rc = seeker->SeekByK(static_cast<uint32_t>(ask), size, data, &neighbors);
    if (halvex::HalvexFailed(rc)) return halvex::HVToFRResult(rc);
    // Each round returns the whole neighbourhood again, not just the additional faces, so the
    // earlier answer is dropped to avoid duplicates.
    found.clear();
    while (neighbors && !neighbors->Empty()) {
      const halvex::tovra::SpNeighbor neighbor = neighbors->Top();
      neighbors->Pop();
      if (neighbor) found.push_back(Candidate{neighbor->Label(), neighbor->Id(), neighbor->Dist()});
    }
    std::sort(found.begin(), found.end(), SearchSimilarCompare);
    // Fewer neighbours than requested, or a request for everything stored, means that asking again
    // could bring nothing new.
    const bool exhausted = found.size() < ask || ask >= stored;
    if (exhausted || found.size() <= wanted || found[wanted - 1].distance < found.back().distance) {
      break;
    }
    ask = std::min<uint64_t>(ask * 2, stored);
  }
  if (found.size() > wanted) found.resize(wanted);
  for (Candidate candidate : found) {
    // Compared before the conversion below, because maxDistance is in the seeker's own scheme
    // here.
    if (!(candidate.distance <= maxDistance)) continue;
    if (otherScheme) {
      candidate.distance = FaceUtils::ConvertConfidenceToDistance(
          FaceUtils::CombinedFaceFeature::ConvertConfidenceFromScheme(
              FaceUtils::ConvertDistanceToConfidence(candidate.distance), (*schemes)[0],
              (*schemes)[index]));
    }
    SearchPush(heap, candidate);
  }
  return FR_OK;
}

bool OrviDataManager::ReadFaceFeature(int64_t collectionId, int64_t faceId, FR_FaceFeature* out) {
  // Scan loops reuse one buffer for many faces, so it is cleared each time and its size field set
  // again before the read. Any result other than FR_OK, even a positive one, counts as not read.
  std::memset(out, 0, sizeof(FR_FaceFeature));
  out->size = sizeof(FR_FaceFeature);
  return GetFaceFeature(collectionId, faceId, out) == FR_OK;
}

// With fast search on the cache holds no vectors of the faces the seeker holds: the mirror copies
// them from there once, so that a scan of one collection streams through memory on either road.
const CachedFeatureArray& OrviDataManager::ScanFeatures() {
  if (scanFeatures_.IsCurrent()) return scanFeatures_;
  CachedFeatureArray::Lookup lookup;
  // Only plain features are copied from the seeker: under a combined scheme each seeker holds just
  // one part of a face. If the condition fails, lookup stays empty and Rebuild gets no second
  // source.
  if (fastSearch_ && !combinedScheme_ && !seekers_.empty() && seekers_[0] &&
      seekers_[0]->GetNumOfFeatureInfos() > 0) {
    halvex::tovra::Seeker* seeker = seekers_[0].Get();
    lookup = [this, seeker](int64_t faceId, std::vector<float>* values, int32_t* type,
                            int32_t* subType) {
      // Passed by pointer together with the buffer, which is sized to match first. The seeker
      // returns no type, so the manager's own type and subtype are filled in.
      uint32_t size = featureSize_;
      values->resize(size);
      if (halvex::HalvexFailed(seeker->GetFeatureVector(faceId, &size, values->data()))) {
        return false;
      }
      *type = featureType_;
      *subType = featureSubType_;
      return true;
    };
  }
  scanFeatures_.Rebuild(collections_, lookup);
  return scanFeatures_;
}

// The distance of a face whose vector the seeker holds, measured where it lies; false when the
// seeker does not hold the face or the query is not of its kind.
bool OrviDataManager::SeekerDistance(int64_t faceId, const FR_FaceFeature& query,
                                     float* distance) {
  if (!fastSearch_ || combinedScheme_ || seekers_.empty() || !seekers_[0] ||
      !SearchSameKind(featureType_, featureSubType_, featureSize_, query)) {
    return false;
  }
  halvex::tovra::SpNeighbor neighbor;
  if (halvex::HalvexFailed(seekers_[0]->SeekById(faceId, static_cast<int32_t>(query.featureSize),
                                                 query.featureData, &neighbor)) ||
      !neighbor) {
    return false;
  }
  *distance = neighbor->Dist();
  return true;
}

// Takes each vector from the cheapest source: the mirror, then the seeker, then ReadFaceFeature.
// With readMissing false, faces outside the mirror's memory are skipped. Returns true when
// AddFaceCandidate ended the scan early.
bool OrviDataManager::ScanFeatureRange(std::pair<size_t, size_t> range, bool readMissing,
                                       const FR_FaceFeature& query, float maxDistance,
                                       int maxCount, std::vector<Candidate>* heap) {
  // Nothing below loads the cache again: the mirror stays whole for the whole scan.
  const CachedFeatureArray& features = ScanFeatures();
  const halvex::tovra::L2Function distanceOf = halvex::tovra::FastestL2Function();
  std::unique_ptr<FR_FaceFeature> loaded;
  for (size_t i = range.first; i < range.second; ++i) {
    const CachedFeatureArray::Face& face = features.Faces()[i];
    float distance = 0.0f;
    if (face.inMemory) {
      // The length is part of this check because distanceOf gets the query's length for both
      // vectors; a shorter stored one would be read past its end.
      if (!SearchSameKind(face.featureType, face.featureSubType, face.featureSize, query)) continue;
      distance = distanceOf(query.featureData, features.Values(face), query.featureSize);
    } else if (!readMissing) {
      continue;
    } else if (!SeekerDistance(face.faceId, query, &distance)) {
      // Allocated at the first face that needs it and then reused, so a scan served by the mirror
      // or the seeker never pays for it.
      if (!loaded) loaded.reset(new FR_FaceFeature());
      if (!ReadFaceFeature(face.collectionId, face.faceId, loaded.get()) ||
          !SearchSameKind(loaded->featureType, loaded->featureSubType, loaded->featureSize,
                          query)) {
        continue;
      }
      distance = distanceOf(query.featureData, loaded->featureData, query.featureSize);
    }
    if (AddFaceCandidate(maxDistance, face.collectionId, face.faceId, distance, maxCount, heap)) {
      return true;
    }
  }
  return false;
}

void OrviDataManager::ScanAllCollections(const FR_FaceFeature& query, float maxDistance,
                                         int maxCount, std::vector<Candidate>* heap) {
  if (!combinedScheme_) {
    // This call already builds the mirror if it is stale, so the one inside ScanFeatureRange finds
    // it current and the range still fits.
    ScanFeatureRange({0, ScanFeatures().Faces().size()}, false, query, maxDistance, maxCount,
                     heap);
    return;
  }
  for (const auto& collection : collections_) {
    for (const auto& face : collection.second.faces) {
      const FR_FaceFeature* stored = face.second.feature.get();
      // Faces whose feature is not in memory are passed over here; ScanCollection reads them
      // instead.
      if (stored == nullptr || !SearchSameType(*stored, query)) continue;
      float distance = 0.0f;
      if (CompareFaceFeatureToDistance(query, *stored, &distance) < 0) continue;
      if (AddFaceCandidate(maxDistance, collection.first, face.first, distance, maxCount, heap)) {
        return;
      }
    }
  }
}

int32_t OrviDataManager::ScanCollection(int64_t collectionId, const FR_FaceFeature& query,
                                        float maxDistance, int maxCount,
                                        std::vector<Candidate>* heap) {
  auto collection = collections_.find(collectionId);
  // An unknown collection is an error, while a known one without a match returns FR_OK and leaves
  // the heap empty.
  if (collection == collections_.end()) return FR_INVALID_ARGUMENT;
  if (!combinedScheme_) {
    ScanFeatureRange(ScanFeatures().CollectionRange(collectionId), true, query, maxDistance,
                     maxCount, heap);
    return FR_OK;
  }
  // The query is split once before the loop; only the stored faces are split per iteration.
  std::unique_ptr<FaceUtils::CombinedFaceFeature> combinedQuery = Split(query);
  if (!combinedQuery) return FR_FEATURE_SIZE_MISMATCH;
  std::unique_ptr<FR_FaceFeature> loaded(new FR_FaceFeature());
  for (const auto& face : collection->second.faces) {
    const FR_FaceFeature* stored = face.second.feature.get();
    if (stored == nullptr) {
      if (!ReadFaceFeature(collectionId, face.first, loaded.get())) continue;
      stored = loaded.get();
    }
    std::unique_ptr<FaceUtils::CombinedFaceFeature> combinedFace = Split(*stored);
    float confidence = 0.0f;
    if (!combinedFace || combinedQuery->Compare(*combinedFace, &confidence) < 0) continue;
    const float distance = FaceUtils::ConvertConfidenceToDistance(confidence);
    if (AddFaceCandidate(maxDistance, collectionId, face.first, distance, maxCount, heap)) break;
  }
  return FR_OK;
}

// *count carries the capacity of results in and the number of faces found out; it is written only
// on success. Results are ordered nearest first. A collectionId of -1 searches every collection.
int32_t OrviDataManager::SearchSimilarFace(float threshold, int64_t collectionId,
                                           const FR_FaceFeature* query,
                                           FR_SimilarFaceResult* results, int* count) {
  if (count == nullptr || query == nullptr || results == nullptr || *count < 1) {
    return FR_INVALID_ARGUMENT;
  }
  // The size field is tested first: featureSize may be read only once the structure is known to be
  // large enough.
  if (query->size < sizeof(FR_FaceFeature) || query->featureSize > StoredFaceFeature::kMaxFloats) {
    return FR_INCONSISTENT_VERSION;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  // A search answers from the content it finds, the new one after a clear, but not in a collection
  // whose id may have named another collection before it.
  const NamedIds named = collectionId == -1 ? NamedIds() : NamedCollection(collectionId);
  if (const int32_t rc = CheckCall(named); rc != FR_OK) return rc;
  uint32_t index = 0;
  std::unique_ptr<FaceUtils::CombinedFaceFeature> combinedQuery;
  if (combinedScheme_) {
    combinedQuery = Split(*query);
    if (!combinedQuery) return FR_FEATURE_SIZE_MISMATCH;
    // The first valid part selects the seeker: if part 0 is invalid and part 1 valid, index
    // becomes 1 and seekers_[1] is asked.
    while (index < combinedQuery->GetNumOfFaceFeatures() &&
           !combinedQuery->IsFaceFeatureValid(index)) {
      ++index;
    }
    if (index >= combinedQuery->GetNumOfFaceFeatures()) return FR_INVALID_ARGUMENT;
  }
  std::unique_ptr<FR_PerformanceStatus> record;
  std::unique_ptr<hv_utility::StopWatch> searchWatch, callWatch;
  if (profiling_) {
    record.reset(new (std::nothrow) FR_PerformanceStatus());
    searchWatch.reset(new (std::nothrow) hv_utility::StopWatch());
    callWatch.reset(new (std::nothrow) hv_utility::StopWatch());
    if (!record || !searchWatch || !callWatch) return FR_OUT_OF_MEMORY;
    record->size = sizeof(FR_PerformanceStatus);
    searchWatch->Restart();
  }
  const float maxDistance = FaceUtils::ConvertConfidenceToDistance(threshold);
  const int maxCount = *count;
  std::vector<Candidate> heap;
  try {
    // The seeker covers all collections together, so a search in one collection scans instead, as
    // does an index with no seeker.
    if (fastSearch_ && collectionId == -1 && index < seekers_.size()) {
      const int32_t rc =
          SearchBySeeker(index, *query, combinedQuery.get(), threshold, maxCount, &heap);
      if (rc < 0) return rc;
    } else if (collectionId == -1) {
      ScanAllCollections(*query, maxDistance, maxCount, &heap);
    } else {
      const int32_t rc = ScanCollection(collectionId, *query, maxDistance, maxCount, &heap);
      if (rc < 0) return rc;
    }
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
  if (profiling_) {
    record->times[3] = static_cast<uint64_t>(searchWatch->TimeInMilliseconds());
    // Taken while mutex_ is already held. Code that needs both must lock them in this order, or
    // two threads can deadlock.
    std::lock_guard<std::recursive_mutex> performanceLock(performanceMutex_);
    record->times[5] = static_cast<uint64_t>(callWatch->TimeInMilliseconds());
    performance_ = std::move(record);
  }
  // A seeker may hand back more than wanted when its neighbours tie.
  while (static_cast<int>(heap.size()) > maxCount) SearchPop(&heap);
  const int found = static_cast<int>(heap.size());
  if (found == 0) return FR_NOT_FOUND;
  for (int i = 0; i < found; ++i) {
    // Only the slots about to be filled are checked and cleared, and all of them before the first
    // result is written; slots beyond found are left alone.
    if (results[i].size < sizeof(FR_SimilarFaceResult)) return FR_INCONSISTENT_VERSION;
    std::memset(&results[i], 0, sizeof(FR_SimilarFaceResult));
    results[i].size = sizeof(FR_SimilarFaceResult);
  }
  // SearchPop gives the worst first, so the array is filled from its end: distances 0.2, 0.5 and
  // 0.9 put 0.9 in slot 2 and 0.2 in slot 0.
  for (int slot = found - 1; slot >= 0; --slot) {
    const Candidate candidate = SearchPop(&heap);
    results[slot].collectionId = candidate.collectionId;
    results[slot].faceId = candidate.faceId;
    results[slot].confidence = FaceUtils::ConvertDistanceToConfidence(candidate.distance);
    HandOutCollections(&candidate.collectionId, 1);
    HandOutFaces(&candidate.faceId, 1);
  }
  *count = found;
  return FR_OK;
}
