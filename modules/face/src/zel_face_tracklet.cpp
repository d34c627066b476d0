/*
 * Folds successive detections of one face into a track and settles which database subject it
 * shows. Each update refreshes the latest detection, replaces the pivot when asked, and adds a
 * database match to a per-subject tally. When a subject has been matched often and strongly
 * enough, its mean similarity makes it the final identity, which is copied into the pivot's face
 * info too.
 */
#include "zel_face_tracklet.h"

#include <algorithm>
#include <tuple>

#include "access_token_tag.h"
#include "log_utils.h"
#include "pose_utils.h"

namespace qoral {
namespace kovis {

namespace {

constexpr uint64_t kIdentityMemoryMs = 30000;
constexpr float kTrackletIdentityMinMean = 1.35f;
constexpr uint32_t kTrackletIdentityMinCount = 2;

const PoseLimits kTrackletFrontalPose{0.f, 0.f, 0.f};

bool HasDatabaseMatch(const ZelObject& detection) {
  const auto& info = detection.faceInfo;
  return info && info->subjectId != kInvalidSubjectId && !info->subjectName.empty();
}

}  // namespace

void ZelFaceTracklet::Update(uint64_t timestamp, const ZelObject& detection, bool updatePivot) {
  lost = false;
  lastUpdateTime = timestamp;
  hitCount += 1;
  maxConf = std::max(maxConf, detection.conf);

  // The track's object id and its best access name are saved first, because assigning the
  // detection to latest overwrites both. A later name replaces the kept one only with a higher
  // score: 0.7 after 0.8 changes nothing.
  const int32_t id = latest.objectId;
  std::string accessName = latest.faceInfo ? latest.faceInfo->accessName : std::string();
  float accessScore = latest.faceInfo ? latest.faceInfo->accessScore : 0.f;
  const auto& info = detection.faceInfo;
  if (info && !info->accessName.empty() &&
      (accessName.empty() || accessScore < info->accessScore)) {
    accessName = info->accessName;
    accessScore = info->accessScore;
    QORAL_LOG_CV(info, "Update Face Tracker ID {} accessFaceToken {} similarity {}", id,
                 AccessTokenTag(accessName), accessScore);
  }

  latest = detection;
  latest.objectId = id;
  if (latest.faceInfo) {
    latest.faceInfo->accessName = accessName;
    latest.faceInfo->accessScore = accessScore;
  }

  if (updatePivot) {
    latest.pivotUpdated = true;
    pivot = detection;
    pivot.objectId = id;
    pivotPoseDeviation = PoseSumOfDiff(pivot, kTrackletFrontalPose);
    pivotConf = pivot.conf;
    // maxConf already includes this detection, while pivotConf keeps the detection's own value.
    // With 0.6 now and 0.9 earlier, pivotConf is 0.6 and pivot.conf becomes 0.9.
    if (pivot.embeddingValid) pivot.conf = std::max(pivot.conf, maxConf);
  }

  if (HasDatabaseMatch(detection)) {
    UpdateIdentityCandidate(static_cast<int32_t>(info->subjectId), info->subjectName,
                            info->similarity, timestamp);
    AssignFinalIdentity(kTrackletIdentityMinMean, kTrackletIdentityMinCount);
  }
}

void ZelFaceTracklet::UpdateIdentityCandidate(int32_t subjectId, const std::string& name,
                                              float similarity, uint64_t timestamp) {
  auto [it, inserted] = identityCandidates.try_emplace(subjectId);
  IdentityCandidate& candidate = it->second;
  if (inserted) candidate.subjectId = subjectId;
  candidate.name = name;
  candidate.similaritySum += similarity;
  candidate.count += 1;
  candidate.lastSeen = timestamp;
}

void ZelFaceTracklet::AssignFinalIdentity(float minMean, uint32_t minCount) {
  for (auto it = identityCandidates.begin(); it != identityCandidates.end();) {
    // Update has just set lastUpdateTime, so this is the candidate's age. Timestamps must not run
    // backwards: the unsigned difference would wrap and drop candidates.
    const bool forgotten = lastUpdateTime - it->second.lastSeen > kIdentityMemoryMs;
    it = forgotten ? identityCandidates.erase(it) : std::next(it);
  }

  const IdentityCandidate* best = nullptr;
  float bestMean = 0.f;
  for (const auto& entry : identityCandidates) {
    const IdentityCandidate& candidate = entry.second;
    if (candidate.count < minCount) continue;
    const float mean = candidate.similaritySum / static_cast<float>(candidate.count);
    // Similarities 1.30 and 1.42 give a mean of 1.36, which passes 1.35; a single 1.90 is skipped
    // for its count. On equal means the candidate met first stays.
    if (mean >= minMean && (!best || mean > bestMean)) {
      best = &candidate;
      bestMean = mean;
    }
  }
  // Without a qualifying candidate the identity settled earlier remains.
  if (!best) return;

  finalSubjectId = best->subjectId;
  finalSubjectName = best->name;
  finalSimilarity = bestMean;
  if (pivot.faceInfo) {
    pivot.faceInfo->subjectId = static_cast<uint32_t>(finalSubjectId);
    pivot.faceInfo->subjectName = finalSubjectName;
    pivot.faceInfo->similarity = finalSimilarity;
  }
}

}  // namespace kovis
}  // namespace qoral
