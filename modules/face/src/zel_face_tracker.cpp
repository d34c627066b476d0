/*
 * Keeps face identities stable over time by matching each frame's detections to stored tracklets,
 * and votes on whether each tracked face is live. Process drops expired tracklets, links faces to
 * person boxes, then splits the faces by whether they carry a faceInfo record. Each group has its
 * own tracklet map and goes through association, update, creation and output. A tracklet keeps its
 * latest detection for position and its pivot for appearance. The maps are changed without a lock
 * here, so the caller has to keep calls on one tracker apart.
 */
#include "zel_face_tracker.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "access_token_tag.h"
#include "log_utils.h"
#include "pose_utils.h"
#include "rect_utils.h"

namespace qoral {
namespace kovis {

// Shared by all trackers and by both maps of a tracker, so an ID found in one map is not in use in
// the other.
std::atomic<int32_t> g_TrackerID{0};

// fetch_add returns the value before the increment, so the first track gets ID 1.
int32_t NextTrackerID() { return g_TrackerID.fetch_add(1, std::memory_order_acq_rel) + 1; }

namespace {

// Until this long after its last match, a lost tracklet can still be matched and get its old ID
// back.
constexpr uint64_t kTrackletExpiryMs = 20000;
constexpr uint64_t kFasHistoryKeepMs = 2000;
constexpr uint64_t kFasCountGapMs = 2000;
constexpr uint64_t kNearTrackMs = 2999;

constexpr float kPersonOverlapIoU = 0.1f;
constexpr float kPersonEnlargedOverlapIoU = 0.3f;
constexpr float kPersonEnlargeFactor = 1.05f;
constexpr float kMinPersonLinkScore = 0.3f;

constexpr float kNearIoU = 0.5f;
constexpr float kCoverRatio = 0.5f;
constexpr float kCoverEnlargeFactor = 2.5f;
// These limits are on the scale of EmbeddingSimilarity, where 1 means no evidence, so 1.19 stands
// for a dot product of 0.19. The weaker the evidence from position, the higher the limit.
constexpr float kNearSimilarity = 1.19f;
constexpr float kCoverSimilarity = 1.24f;
constexpr float kAnySimilarity = 1.3f;
constexpr float kBoxOnlyRelax = 0.1f;

constexpr float kPivotDeviationMargin = 1.1f;
constexpr float kStationaryIoU = 0.9f;
constexpr float kIdentityMinMean = 1.35f;
constexpr uint32_t kIdentityMinCount = 2;
constexpr float kBonafideRatioAboveMinCount = 0.8f;

const PoseLimits kFrontalPose{0.f, 0.f, 0.f};

// A limit held as int32 is widened without sign, as every time difference
// here is unsigned: a timestamp that goes back reads as a very long gap.
uint64_t Widen(int32_t limitMs) { return static_cast<uint32_t>(limitMs); }

bool IsPerson(const ZelObject& object) { return object.type == ZelObjectType::kPerson; }

bool HasEmbedding(const ZelObject& face) {
  return face.faceInfo && !face.faceInfo->embedding.empty();
}

// 1 + the dot product of the two embeddings over the shorter length; 1 when
// either is missing.
float EmbeddingSimilarity(const ZelObject& face, const ZelObject& pivot) {
  if (!HasEmbedding(face)) QORAL_LOG_CV(warn, "Detection face embed is empty");
  if (!HasEmbedding(pivot)) QORAL_LOG_CV(warn, "Tracked pivot face embed is empty");
  if (!HasEmbedding(face) || !HasEmbedding(pivot)) return 1.f;
  const auto& a = face.faceInfo->embedding;
  const auto& b = pivot.faceInfo->embedding;
  // A length mismatch is only logged; the surplus values of the longer embedding do not count.
  if (a.size() != b.size()) {
    QORAL_LOG_CV(warn, "Detection face embed size {} != tracked pivot face embed size {}", a.size(),
                 b.size());
  }
  const size_t length = std::min(a.size(), b.size());
  float dot = 0.f;
  for (size_t i = 0; i < length; ++i) dot += a[i] * b[i];
  return 1.f + dot;
}

// A parentId below 1 means no link, so two unlinked faces do not count as sharing one. The type is
// compared as well, so equal IDs of different object types do not match.
bool SharesPersonLink(const ZelObject& face, const ZelObject& tracked) {
  return face.parentId >= 1 && face.parentId == tracked.parentId &&
         face.parentType == tracked.parentType;
}

}  // namespace

// Replaces the contents of out, with faces that carry a record first and box-only faces after
// them. Expiry runs before matching so that a stale tracklet cannot claim a face.
int64_t ZelFaceTracker::Process(const std::vector<ZelObject>& faces,
                                const std::vector<ZelObject>& objects, int frameWidth,
                                int frameHeight, uint64_t timestamp, std::vector<ZelObject>& out) {
  // The difference is unsigned: a timestamp earlier than a tracklet's last update wraps to a huge
  // gap and expires that tracklet.
  const auto expired = [timestamp](const ZelFaceTracklet& tracklet) {
    return timestamp - tracklet.lastUpdateTime > kTrackletExpiryMs;
  };
  CleanUpLostTracklets(featureTracklets, timestamp, expired);
  CleanUpLostTracklets(boxTracklets, timestamp, expired);

  // Without objects the faces keep the parent fields they came in with, and the filter below works
  // on those.
  const std::vector<ZelObject> linked =
      objects.empty() ? faces : LinkFacesToPersons(faces, objects);

  std::vector<ZelObject> withRecord;
  std::vector<ZelObject> boxOnly;
  for (const ZelObject& face : linked) {
    // With the filter on, only faces linked to a person stay. With it off, unlinked faces stay too
    // and only those on vehicles or animals are dropped.
    const bool keep = filterPersonLinked ? face.parentType == ZelObjectType::kPerson
                                         : face.parentType != ZelObjectType::kVehicle &&
                                               face.parentType != ZelObjectType::kAnimal;
    if (!keep) continue;
    (face.faceInfo ? withRecord : boxOnly).push_back(face);
  }

  std::vector<ZelObject> featureOut;
  std::vector<ZelObject> boxOut;
  // An empty group skips its pass, so its tracklets are neither marked lost nor output in this
  // frame; only the expiry above still acts on them.
  if (!withRecord.empty()) {
    TrackList(withRecord, frameWidth, frameHeight, timestamp, true, featureTracklets, featureOut);
  }
  if (!boxOnly.empty()) {
    TrackList(boxOnly, frameWidth, frameHeight, timestamp, false, boxTracklets, boxOut);
  }
  out = std::move(featureOut);
  out.insert(out.end(), std::make_move_iterator(boxOut.begin()),
             std::make_move_iterator(boxOut.end()));
  return 0;
}

void ZelFaceTracker::TrackList(const std::vector<ZelObject>& faces, int frameWidth, int frameHeight,
                               uint64_t timestamp, bool withFeatures, TrackletMap& tracklets,
                               std::vector<ZelObject>& out) {
  // Keyed by tracklet ID, which is how ProcessTracklets finds the detection for each tracklet.
  std::map<int32_t, ZelObject> matched;
  std::vector<ZelObject> unmatched;
  AssociateFeaturesToTrackers(faces, frameWidth, frameHeight, timestamp, withFeatures, tracklets,
                              matched, unmatched);
  ProcessTracklets(std::move(matched), std::move(unmatched), tracklets, timestamp, out);
}

// Marks persons that overlap so much that a face could belong to either; the result runs parallel
// to objects. Two boxes of 100 by 200 shifted sideways by 80 share 4000 of 36000, an IoU of 0.11,
// so both are marked.
std::vector<bool> ZelFaceTracker::FindAmbiguousPersons(
    const std::vector<ZelObject>& objects) const {
  std::vector<bool> ambiguous(objects.size(), false);
  if (objects.size() < 2) return ambiguous;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (!IsPerson(objects[i]) || ambiguous[i]) continue;
    cv::Rect2f enlargedI = objects[i].box;
    resizeRect(enlargedI, kPersonEnlargeFactor, kPersonEnlargeFactor);
    for (size_t j = i + 1; j < objects.size(); ++j) {
      // A person already marked is passed over on both sides. If A overlaps B and B overlaps C but
      // A does not overlap C, in that order, A and B are marked and C can still take a face.
      if (!IsPerson(objects[j]) || ambiguous[j]) continue;
      cv::Rect2f enlargedJ = objects[j].box;
      resizeRect(enlargedJ, kPersonEnlargeFactor, kPersonEnlargeFactor);
      if (IoU(objects[i].box, objects[j].box) > kPersonOverlapIoU ||
          IoU(enlargedI, enlargedJ) > kPersonEnlargedOverlapIoU) {
        ambiguous[i] = true;
        ambiguous[j] = true;
        break;
      }
    }
  }
  return ambiguous;
}

// Works on a copy and gives each face the best-scoring unambiguous person. A face without one
// keeps its incoming parent, and several faces may link to the same person.
std::vector<ZelObject> ZelFaceTracker::LinkFacesToPersons(
    const std::vector<ZelObject>& faces, const std::vector<ZelObject>& objects) const {
  const std::vector<bool> ambiguous = FindAmbiguousPersons(objects);
  std::vector<ZelObject> linked = faces;
  for (ZelObject& face : linked) {
    const ZelObject* best = nullptr;
    float bestScore = kMinPersonLinkScore;
    for (size_t k = 0; k < objects.size(); ++k) {
      if (!IsPerson(objects[k]) || ambiguous[k]) continue;
      const float score = ComputeFaceToObjectBoxAssociationScore(objects[k], face);
      // Starting at the minimum with a strict comparison means a score of exactly 0.3 makes no
      // link, and on a tie the earlier person wins.
      if (score > bestScore) {
        bestScore = score;
        best = &objects[k];
      }
    }
    if (best) {
      face.parentId = best->objectId;
      face.parentType = best->type;
    }
  }
  return linked;
}

// Scores from 0 to 1: half for overlap, 0.3 for lying in the upper half and 0.2 for a plausible
// size. A face fully inside a person, near the top and a fifth of its height, gets 1; at 0.35 of
// the height the size term falls to 0 and the score is 0.8.
float ZelFaceTracker::ComputeFaceToObjectBoxAssociationScore(const ZelObject& object,
                                                             const ZelObject& face) const {
  const cv::Rect2f& f = face.box;
  const cv::Rect2f& o = object.box;
  // Also keeps the divisions by the face area and the object height below from dividing by zero.
  if (f.empty() || o.empty()) return 0.f;
  // The share of the face that lies inside the object, not IoU, which would be tiny for any face
  // within a full body.
  const float overlap = (f & o).area() / f.area();
  if (overlap <= 0.1f) return 0.f;

  float above = 1.f;
  if (f.y + f.height / 2 > o.y + o.height / 2) {
    // A face centred in the lower half of a person is ruled out; for other object types it only
    // loses the position term.
    if (IsPerson(object)) return 0.f;
    above = 0.f;
  }
  const float ratio = f.height / o.height;
  const float size = (ratio >= 0.05f && ratio <= 0.3f)
                         ? 1.f
                         : std::max(0.f, 1.f - std::abs(ratio - 0.15f) / 0.15f);
  return 0.5f * overlap + 0.3f * above + 0.2f * size;
}

// Returns the negated similarity for an acceptable pair and 0 for a rejected one, so the
// minimising solver prefers the most similar pairs. Position is compared with the latest box,
// appearance with the pivot.
float ZelFaceTracker::AssociationCost(const ZelObject& face, const ZelFaceTracklet& tracklet,
                                      int frameWidth, int frameHeight, uint64_t timestamp,
                                      bool withFeatures) const {
  const cv::Rect2f& tracked = tracklet.latest.box;
  // The cover test below divides by the tracked area.
  if (tracked.empty()) {
    QORAL_LOG_CV(warn, "Tracked face box is empty");
    return 0.f;
  }
  float similarity = EmbeddingSimilarity(face, tracklet.pivot);
  // The doubling lets the link outweigh a weak embedding: a neutral 1 becomes 2, above every limit
  // below.
  if (SharesPersonLink(face, tracklet.latest)) similarity *= 2.f;

  const bool near =
      IoU(face.box, tracked) >= kNearIoU && timestamp - tracklet.lastUpdateTime <= kNearTrackMs;
  // The face box is enlarged and clipped to the frame, then has to cover half of the tracked box.
  // This admits a face that moved too far for the IoU test, at a higher similarity limit and
  // without a time limit.
  cv::Rect2f search = face.box;
  resizeRect(search, kCoverEnlargeFactor, kCoverEnlargeFactor);
  search &= cv::Rect2f(0.f, 0.f, static_cast<float>(frameWidth), static_cast<float>(frameHeight));
  const bool cover = (search & tracked).area() / tracked.area() >= kCoverRatio;

  // The limits for box-only faces become 1.09, 1.14 and 1.2. Without an embedding the similarity
  // is 1, so such a face passes only when a shared person link doubles it.
  const float relax = withFeatures ? 0.f : kBoxOnlyRelax;
  const bool passes = (near && similarity >= kNearSimilarity - relax) ||
                      (cover && similarity >= kCoverSimilarity - relax) ||
                      similarity >= kAnySimilarity - relax;
  return passes ? -similarity : 0.f;
}

// Pairs faces and tracklets one to one at the lowest total cost. Every face ends up in either
// matched or unmatched.
void ZelFaceTracker::AssociateFeaturesToTrackers(const std::vector<ZelObject>& faces,
                                                 int frameWidth, int frameHeight,
                                                 uint64_t timestamp, bool withFeatures,
                                                 TrackletMap& tracklets,
                                                 std::map<int32_t, ZelObject>& matched,
                                                 std::vector<ZelObject>& unmatched) {
  if (tracklets.empty()) {
    unmatched.insert(unmatched.end(), faces.begin(), faces.end());
    return;
  }
  // Fixes which cost column stands for which tracklet. The pointers hold because the map is not
  // changed in this method.
  std::vector<std::pair<int32_t, const ZelFaceTracklet*>> columns;
  for (const auto& [id, tracklet] : tracklets) columns.emplace_back(id, &tracklet);

  const size_t cols = columns.size();
  std::vector<float> cost(faces.size() * cols, 0.f);
  for (size_t i = 0; i < faces.size(); ++i) {
    for (size_t k = 0; k < cols; ++k) {
      cost[i * cols + k] = AssociationCost(faces[i], *columns[k].second, frameWidth, frameHeight,
                                           timestamp, withFeatures);
    }
  }

  zelface::munkdetail::MunkresData<float> solver(
      static_cast<uint32_t>(faces.size()), static_cast<uint32_t>(cols),
      [&](uint32_t row, uint32_t col) { return cost[row * cols + col]; });
  // A face the solver leaves out, as when there are more faces than tracklets, stays at -1 and
  // goes to unmatched.
  std::vector<int> columnOfRow(faces.size(), -1);
  for (const auto& [row, col] : solver.solve()) columnOfRow[row] = static_cast<int>(col);

  for (size_t i = 0; i < faces.size(); ++i) {
    const int k = columnOfRow[i];
    // The solver may also assign a rejected pair, whose cost is 0. This test turns it away as long
    // as minAssociationSimilarity is above 0.
    if (k >= 0 && -cost[i * cols + k] >= minAssociationSimilarity) {
      matched[columns[k].first] = faces[i];
    } else {
      unmatched.push_back(faces[i]);
    }
  }
}

// The order matters: known tracklets are updated or marked lost, weak ones are pruned, and only
// then are new ones created, so a new tracklet is neither marked lost nor pruned in its own frame.
void ZelFaceTracker::ProcessTracklets(std::map<int32_t, ZelObject> matched,
                                      std::vector<ZelObject> unmatched, TrackletMap& tracklets,
                                      uint64_t timestamp, std::vector<ZelObject>& out) {
  for (auto& [id, tracklet] : tracklets) {
    const auto found = matched.find(id);
    if (found == matched.end()) {
      if (timestamp - tracklet.lastUpdateTime > kFasHistoryKeepMs) tracklet.fasHistory.clear();
      tracklet.lost = true;
      continue;
    }
    ZelObject& detection = found->second;
    // Must come before Update: it compares the detection with the previous frame's latest, and
    // writes the stationary and liveness flags into the detection that Update then receives.
    const bool updatePivot = ChoosePivotUpdate(tracklet, detection, timestamp);
    tracklet.Update(timestamp, detection, updatePivot);
  }

  // Tracklets with a single hit get this much time for a second match, far less than the general
  // expiry if the limit is small. A negative setting widens to a huge value, -1 to 4294967295 ms,
  // and in effect turns the pruning off.
  const uint64_t stationaryLimit = Widen(stationaryTimeMs);
  CleanUpLostTracklets(tracklets, timestamp, [&](const ZelFaceTracklet& tracklet) {
    return tracklet.hitCount <= 1 && timestamp - tracklet.lastUpdateTime > stationaryLimit;
  });

  for (const ZelObject& face : unmatched) CreateTracklet(face, tracklets, timestamp);
  AppendOutput(tracklets, timestamp, out);
}

// Decides whether the detection becomes the tracklet's new reference face, and brings the
// stationary and liveness state up to date on the way. UpdateFasStatus has to run before the rules
// below, as one of them reads the fasFlag it sets.
bool ZelFaceTracker::ChoosePivotUpdate(ZelFaceTracklet& tracklet, ZelObject& detection,
                                       uint64_t timestamp) {
  const float deviation = PoseSumOfDiff(detection, kFrontalPose);
  UpdateStationaryStatus(tracklet, timestamp, detection);
  UpdateFasStatus(tracklet, detection, timestamp);

  const auto& pivotInfo = tracklet.pivot.faceInfo;
  const auto& info = detection.faceInfo;
  bool updatePivot = false;
  // A more frontal, more confident face within the pose limits.
  if (tracklet.pivotPoseDeviation > deviation * kPivotDeviationMargin &&
      (!info || !IsInvalidPose(detection, poseLimits)) && detection.conf > tracklet.pivotConf) {
    updatePivot = detection.embeddingValid;
  }
  // A live face replaces a pivot not yet known to be live.
  if (pivotInfo && pivotInfo->fasFlag != FASState::kBonafide && info &&
      info->fasFlag == FASState::kBonafide && detection.embeddingValid) {
    updatePivot = true;
  }
  // The creating detection is rarely the best one: take the second match too.
  if (tracklet.hitCount == 2) updatePivot = true;
  // Carries out a Refresh request once, at the first match after it. The detection already has its
  // liveness state for this frame, so voting starts from zero with the next one.
  if (tracklet.refreshRequested) {
    tracklet.refreshRequested = false;
    tracklet.stationarySince = 0;
    tracklet.pivotPoseDeviation = 0.f;
    tracklet.pivotConf = 0.f;
    tracklet.finalSubjectId = -1;
    tracklet.finalSubjectName.clear();
    tracklet.finalSimilarity = 0.f;
    tracklet.identityCandidates.clear();
    tracklet.fasHistory.clear();
    tracklet.lastFasTime = 0;
    tracklet.spoofCount = 0;
    tracklet.bonafideCount = 0;
    tracklet.fasTotalCount = 0;
    updatePivot = true;
  }
  // A face that carries an access token replaces a pivot without one.
  if (pivotInfo && pivotInfo->accessName.empty() && info && !info->accessName.empty()) {
    updatePivot = true;
  }
  return updatePivot;
}

// The first detection serves as both latest and pivot. With a hitCount of 1 the tracklet is held
// back by AppendOutput until it has been matched again.
void ZelFaceTracker::CreateTracklet(const ZelObject& face, TrackletMap& tracklets,
                                    uint64_t timestamp) {
  const int32_t id = NextTrackerID();
  ZelFaceTracklet tracklet;
  tracklet.firstSeenTime = timestamp;
  tracklet.lastUpdateTime = timestamp;
  tracklet.latest = face;
  tracklet.latest.objectId = id;
  tracklet.latest.pivotUpdated = true;
  tracklet.pivot = face;
  tracklet.pivot.objectId = id;
  tracklet.hitCount = 1;
  tracklet.pivotPoseDeviation = PoseSumOfDiff(face, kFrontalPose);
  tracklet.maxConf = face.conf;
  tracklet.finalSubjectId = -1;
  // A spoofScore of -1 means the face has no liveness result; UpdateFasStatus skips the same
  // value.
  if (face.faceInfo && face.faceInfo->spoofScore != -1.f) {
    tracklet.fasHistory.push_back({face.faceInfo->spoofScore, timestamp, face.box});
  }
  tracklets.emplace(id, std::move(tracklet));
}

// Reports only tracklets that were matched in this frame and have more than one hit, so a one-off
// false detection does not reach the caller.
void ZelFaceTracker::AppendOutput(TrackletMap& tracklets, uint64_t timestamp,
                                  std::vector<ZelObject>& out) {
  for (auto& [id, tracklet] : tracklets) {
    if (tracklet.lost || tracklet.hitCount <= 1) continue;
    ZelObject face = tracklet.latest;
    face.objectId = id;
    face.lost = false;
    if (face.faceInfo) {
      ObjectIDs& info = *face.faceInfo;
      // UpdateFasStatus raises fasFlag2 on the change to kBonafide, which ties this entry to the
      // moment of the change instead of to every live frame.
      if (info.fasFlag2 && info.fasFlag == FASState::kBonafide && !info.accessName.empty()) {
        // The comparison keeps the unsigned subtraction from wrapping if the clock has gone back.
        const uint64_t latency =
            timestamp > tracklet.firstSeenTime ? timestamp - tracklet.firstSeenTime : 0;
        QORAL_LOG_SYSTEM(info,
                         "[FaceUnlock] SUCCESS | Latency: {}ms | ID: {} | Similarity: {:.3f} | "
                         "Token: {} | Bonafide Count: {} | Spoof Count: {} | Total Count: {}",
                         latency, id, info.accessScore, AccessTokenTag(info.accessName),
                         tracklet.bonafideCount, tracklet.spoofCount, tracklet.fasTotalCount);
      }
      // An unknown subject, -1, is passed on as 4294967295 in the unsigned field.
      info.subjectId = static_cast<uint32_t>(tracklet.finalSubjectId);
      if (tracklet.finalSubjectId == -1) {
        info.subjectName.clear();
        info.similarity = 0.f;
      } else {
        info.subjectName = tracklet.finalSubjectName;
        info.similarity = tracklet.finalSimilarity;
      }
    }
    out.push_back(std::move(face));
  }
  // pivotUpdated lasts for one frame, so it is cleared only after the copies for the output have
  // been taken.
  for (auto& entry : tracklets) entry.second.latest.pivotUpdated = false;
}

// Continues from the iterator that erase returns, as the erased one is no longer valid. Any time
// check is up to the predicate.
void ZelFaceTracker::CleanUpLostTracklets(TrackletMap& tracklets, uint64_t /*timestamp*/,
                                          const TrackletPredicate& shouldErase) {
  for (auto it = tracklets.begin(); it != tracklets.end();) {
    it = shouldErase(it->second) ? tracklets.erase(it) : std::next(it);
  }
}

// Compares with the previous matched box, not with where the face first stood, so a slow drift
// still counts as stationary. A 100 by 100 box shifted by 5 pixels has an IoU of 0.905 and keeps
// the timer; at 6 pixels it is 0.887 and the timer restarts.
void ZelFaceTracker::UpdateStationaryStatus(ZelFaceTracklet& tracklet, uint64_t timestamp,
                                            ZelObject& detection) {
  if (IoU(detection.box, tracklet.latest.box) < kStationaryIoU) {
    tracklet.stationarySince = 0;
    detection.stationary = false;
    return;
  }
  // Zero means the timer is not running. The first still frame only starts it; the flag is set
  // once the limit has passed.
  if (tracklet.stationarySince == 0) {
    tracklet.stationarySince = timestamp;
  } else if (timestamp - tracklet.stationarySince > Widen(stationaryTimeMs)) {
    detection.stationary = true;
  }
}

// Turns single-frame spoof scores into a steadier state by counting live and spoof votes over a
// limited window. A detection without a score changes neither the counts nor its own flag.
void ZelFaceTracker::UpdateFasStatus(ZelFaceTracklet& tracklet, ZelObject& detection,
                                     uint64_t timestamp) {
  if (!detection.faceInfo || detection.faceInfo->spoofScore == -1.f) return;
  ObjectIDs& info = *detection.faceInfo;
  const int32_t id = tracklet.Id();
  // Votes from before a long gap say little about the face now in view, so counting starts again.
  if (tracklet.lastFasTime != 0 && timestamp - tracklet.lastFasTime > kFasCountGapMs) {
    tracklet.lastFasTime = 0;
    tracklet.spoofCount = 0;
    tracklet.bonafideCount = 0;
    tracklet.fasTotalCount = 0;
    QORAL_LOG_CV(info, "TID {} is stale, fasHistory cleared", id);
  }
  tracklet.lastFasTime = timestamp;

  const int32_t window = fasWindow;
  const bool spoof = info.spoofScore > spoofThreshold;
  // The previous state is read from the latest detection, which still holds the last matched frame
  // because Update has not run yet.
  const auto& previousInfo = tracklet.latest.faceInfo;
  const FASState previous = previousInfo ? previousInfo->fasFlag : FASState::kUndecided;
  auto& spoofCount = tracklet.spoofCount;
  auto& bonafideCount = tracklet.bonafideCount;
  if (previous == FASState::kBonafide && spoof) {
    // A token holder that stops looking live starts over from this frame.
    if (!previousInfo->accessName.empty()) spoofCount = bonafideCount = 0;
    spoofCount = std::min(spoofCount + 1, window);
  } else if (previous == FASState::kUndecided && !spoof) {
    spoofCount = 0;
    bonafideCount = std::min(bonafideCount + 1, window);
  } else if (spoof) {
    spoofCount = std::min(spoofCount + 1, window);
  } else {
    bonafideCount = std::min(bonafideCount + 1, window);
  }

  tracklet.fasTotalCount += 1;
  const int32_t countedBeforeTrim = spoofCount + bonafideCount;
  // One vote can take the sum at most one above the window, so removing one opposite vote restores
  // it. With a window of 10, a spoof frame after 10 live votes gives 1 and 10, trimmed to 1 and 9.
  if (countedBeforeTrim > window) {
    if (spoof) {
      bonafideCount = std::max(bonafideCount - 1, 0);
    } else {
      spoofCount = std::max(spoofCount - 1, 0);
    }
  }

  const int32_t counted = spoofCount + bonafideCount;
  FASState state = FASState::kUndecided;
  // Below the minimum the state stays undecided. The test for more than 0 protects the division
  // when fasMinCount is 0.
  if (counted > 0 && static_cast<uint32_t>(counted) >= fasMinCount) {
    const float ratio = static_cast<float>(bonafideCount) / static_cast<float>(counted);
    // At exactly the minimum every vote must be live; beyond it 80 percent is enough. With a
    // minimum of 5, five of five is bonafide, five of six (0.83) still is, and four of six (0.67)
    // is spoof.
    const float needed =
        static_cast<uint32_t>(counted) == fasMinCount ? 1.f : kBonafideRatioAboveMinCount;
    state = ratio >= needed ? FASState::kBonafide : FASState::kSpoof;
  }
  if (state == FASState::kBonafide && state != previous) info.fasFlag2 = true;
  info.fasFlag = state;

  // Logs every tenth vote. The total is the one before trimming, so it can be one more than the
  // two counts together.
  if (tracklet.fasTotalCount % 10 == 0) {
    QORAL_LOG_CV(info, "TID {} totalCount: {}, bonafideCount: {}, spoofCount: {}, fasState: {}", id,
                 countedBeforeTrim, bonafideCount, spoofCount, static_cast<int>(state));
  }
}

// The pointer leads into the map and holds only until that tracklet is erased, which a later
// Process may do; adding other tracklets does not move it. Returns null for an unknown ID.
const ZelFaceTracklet* ZelFaceTracker::GetTracklet(uint32_t trackerId) const {
  const auto key = static_cast<int32_t>(trackerId);
  if (const auto it = featureTracklets.find(key); it != featureTracklets.end()) return &it->second;
  if (const auto it = boxTracklets.find(key); it != boxTracklets.end()) return &it->second;
  return nullptr;
}

// Only sets a flag; ChoosePivotUpdate does the reset at each tracklet's next match. A lost
// tracklet keeps the request until it is matched or erased.
void ZelFaceTracker::Refresh() {
  for (auto* tracklets : {&featureTracklets, &boxTracklets}) {
    for (auto& entry : *tracklets) entry.second.refreshRequested = true;
  }
}

// An ID that is in neither map is ignored.
void ZelFaceTracker::Refresh(uint32_t trackerId) {
  const auto key = static_cast<int32_t>(trackerId);
  for (auto* tracklets : {&featureTracklets, &boxTracklets}) {
    if (const auto it = tracklets->find(key); it != tracklets->end()) {
      it->second.refreshRequested = true;
    }
  }
}

// Takes effect at once, unlike Refresh, and leaves the liveness votes and the identity alone. With
// the name gone, UpdateFasStatus no longer treats the previous frame as a token holder, so a spoof
// frame then adds a vote without restarting the counts.
void ZelFaceTracker::RefreshAccessToken() {
  for (auto* tracklets : {&featureTracklets, &boxTracklets}) {
    for (auto& entry : *tracklets) {
      if (const auto& info = entry.second.latest.faceInfo) {
        info->accessName.clear();
        info->accessScore = 0.f;
      }
    }
  }
}

}  // namespace kovis
}  // namespace qoral
