// One tracked face: its latest and reference ("pivot") detections, the
// identity voted over its database matches, its still period and its
// anti-spoofing counts.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include <opencv2/core/types.hpp>

#include "zel_object.h"

namespace qoral {
namespace kovis {

// One anti-spoofing sample of a tracklet.
struct FasInfo {
  float score = 0.f;
  uint64_t timestamp = 0;
  cv::Rect2f box;
};

class ZelFaceTracklet {
 public:
  struct IdentityCandidate {
    std::string name;
    int32_t subjectId = -1;
    float similaritySum = 0.f;
    uint32_t count = 0;
    uint64_t lastSeen = 0;
  };

  // Takes `detection` as the latest face of a frame stamped `timestamp` and,
  // with `updatePivot`, as the new reference face. The best access token seen
  // so far stays with the tracklet.
  void Update(uint64_t timestamp, const ZelObject& detection, bool updatePivot);

  void UpdateIdentityCandidate(int32_t subjectId, const std::string& name, float similarity,
                               uint64_t timestamp);

  // Chooses the identity with the highest mean similarity among candidates
  // seen at least `minCount` times with a mean of at least `minMean`.
  void AssignFinalIdentity(float minMean, uint32_t minCount);

  // The tracker ID, held in the latest face.
  int32_t Id() const { return latest.objectId; }

  bool lost = false;
  bool refreshRequested = false;
  uint64_t firstSeenTime = 0;
  uint64_t lastUpdateTime = 0;
  uint64_t stationarySince = 0;  // 0: not standing still
  ZelObject latest;
  ZelObject pivot;
  std::deque<FasInfo> fasHistory;
  uint64_t lastFasTime = 0;  // 0: no anti-spoofing sample counted yet
  int32_t spoofCount = 0;
  int32_t bonafideCount = 0;
  uint64_t fasTotalCount = 0;
  float pivotPoseDeviation = 0.f;
  float pivotConf = 0.f;
  float maxConf = 0.f;
  uint32_t hitCount = 0;
  std::map<int32_t, IdentityCandidate> identityCandidates;
  int32_t finalSubjectId = -1;
  std::string finalSubjectName;
  float finalSimilarity = 0.f;
};

}  // namespace kovis
}  // namespace qoral
