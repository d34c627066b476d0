// Matching one face against the recognizer's face and access databases.
#include <algorithm>
#include <vector>

#include "zel_face_recognizer.h"

namespace qoral {
namespace kovis {

namespace {

constexpr float kMinHitRatio = 0.25f;
constexpr float kHitRatioWeight = 0.4f;
constexpr float kHitCountScale = 5.0f;
constexpr float kMaxHitCountBonus = 0.2f;

}  // namespace

// Returns a pointer into list, so the result is usable only while the caller keeps that list
// unchanged; null means that no entry qualified. On equal scores the earlier entry stays.
const RetrievedSubjectInfo* ZelFaceRecognizer::PickBestMatch(
    const std::vector<RetrievedSubjectInfo>& list, float threshold) {
  const RetrievedSubjectInfo* best = nullptr;
  float bestScore = 0.0f;
  for (const RetrievedSubjectInfo& entry : list) {
    // An entry is dropped only if it fails both tests; a hit ratio above 0.25 rescues one below
    // the similarity threshold.
    if (entry.hitRatio <= kMinHitRatio && entry.minTopSimilarity < threshold) continue;
    // For example, a hit ratio of 0.5, 3 hits and a similarity of 0.6 give 0.2 + 0.2 + 0.6 = 1.0,
    // the middle term being capped.
    const float score = kHitRatioWeight * entry.hitRatio +
                        std::min(entry.hitCount / kHitCountScale, kMaxHitCountBonus) +
                        entry.minTopSimilarity;
    if (score > bestScore) {
      bestScore = score;
      best = &entry;
    }
  }
  return best;
}

// Writes only the access fields, so it cannot disturb the identity set by MatchFaceInDB; without a
// match they keep their earlier values.
void ZelFaceRecognizer::MatchFaceInAccessDB(ZelObject& face) {
  if (!accessDB || !face.faceInfo) return;
  std::vector<RetrievedSubjectInfo> list;
  accessDB->SearchSubjects(face.faceInfo, accessSimilarityThreshold, searchTopK, list);
  if (list.empty()) return;
  const RetrievedSubjectInfo* best = PickBestMatch(list, accessSimilarityThreshold);
  if (!best) return;
  face.faceInfo->accessName = best->subjectName;
  face.faceInfo->accessScore = best->minTopSimilarity;
}

void ZelFaceRecognizer::MatchFaceInDB(ZelObject& face) {
  if (!faceDB || !face.faceInfo) return;
  std::vector<RetrievedSubjectInfo> list;
  faceDB->SearchSubjects(face.faceInfo, similarityThreshold, searchTopK, list);
  if (list.empty()) return;
  ObjectIDs& record = *face.faceInfo;
  const RetrievedSubjectInfo* best = PickBestMatch(list, similarityThreshold);
  // Stricter than PickBestMatch: an entry with a ratio of 0.2 that got through on the normal
  // threshold must also beat the strong one before the face is given its name.
  if (best &&
      (best->hitRatio >= kMinHitRatio || best->minTopSimilarity > strongSimilarityThreshold)) {
    record.subjectId = best->subjectId;
    record.subjectName = best->subjectName;
    record.similarity = best->minTopSimilarity;
  } else {
    // The face stays unnamed, but the first candidate's similarity is still reported.
    record.similarity = list.front().minTopSimilarity;
  }
  // Lists every candidate found, including those too weak to name the face.
  record.matchList.clear();
  for (const RetrievedSubjectInfo& entry : list) {
    AttrStatus status;
    status.name = entry.subjectName;
    status.score = entry.minTopSimilarity;
    status.value1 = 1;
    status.value2 = 0;
    status.value3 = 1.0f;
    status.value4 = 0;
    status.value5 = 1;
    record.matchList.push_back(status);
  }
}

}  // namespace kovis
}  // namespace qoral
