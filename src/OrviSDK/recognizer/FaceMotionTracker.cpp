/*
 * Carries face ids from one frame to the next by comparing raw feature vectors. Update wraps the
 * caller's faces in a Matcher, lets the shared assignment query it against the tracks held in
 * m_state, and hands out the id lists once that has succeeded. The Matcher holds only a reference
 * to the faces, so it must not outlive the Update call that made it.
 */
#include "FaceMotionTracker.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "FaceUtils.h"

FaceMotionTracker::FaceTrackInfo::FaceTrackInfo() : trackId(0), box() {
  std::memset(&feature, 0, sizeof(feature));
}

// Distances are negated so that the shared assignment can keep "larger is better".
class FaceMotionTracker::Matcher {
 public:
  explicit Matcher(const std::vector<FaceInfo>& faces) : m_faces(faces) {}

  bool Score(size_t face, const FaceTrackInfo& track, float* score) const {
    float distance = 0.0f;
    // A pair that cannot be compared is dropped as a candidate, however much the boxes overlap.
    if (!FaceUtils::SquaredEuclideanDistanceNormalized(
            m_faces[face].feature, m_faces[face].featureLength, track.feature.values,
            track.feature.length, &distance)) {
      return false;
    }
    *score = -distance;
    return true;
  }

  int32_t Overlap(size_t face, const FaceTrackInfo& track) const {
    return CalculateOverlappingScore(*m_faces[face].box, track.box);
  }

  std::shared_ptr<FaceTrackInfo> NewTrack(size_t face, uint32_t id) const {
    auto track = std::make_shared<FaceTrackInfo>();
    track->trackId = id;
    track->box = *m_faces[face].box;
    track->feature.length = std::min(m_faces[face].featureLength, HVF::kMaxFaceFeatureLength);
    // A face without a feature still gets a track, with length 0, so that memcpy is not handed a
    // null source.
    if (m_faces[face].feature) {
      std::memcpy(track->feature.values, m_faces[face].feature,
                  track->feature.length * sizeof(float));
    } else {
      track->feature.length = 0;
    }
    return track;
  }

 private:
  const std::vector<FaceInfo>& m_faces;
};

FaceMotionTracker::FaceMotionTracker(int16_t channelId) : m_state(channelId) {}

FaceMotionTracker::~FaceMotionTracker() = default;

int32_t FaceMotionTracker::Update(float threshold, const std::vector<FaceInfo>& faces,
                                  std::vector<uint32_t>* trackIds,
                                  std::vector<uint32_t>* newTrackIds,
                                  std::vector<uint32_t>* removedTrackIds) {
  Matcher matcher(faces);
  MotionTrackAssigner::TrackIdLists lists;
  // The threshold changes sign along with the score: a limit of 0.8 becomes -0.8, so distance 0.5
  // scores -0.5 and passes, while distance 1.0 scores -1.0 and is refused.
  int32_t rc = MotionTrackAssigner::Assignment<FaceTrackInfo, Matcher>(m_state, matcher)
                   .Run(faces.size(), -threshold, &lists);
  if (rc != 0) return rc;
  MotionTrackAssigner::DeliverTrackIdLists(std::move(lists), trackIds, newTrackIds,
                                           removedTrackIds);
  return 0;
}

void FaceMotionTracker::Reset(std::vector<uint32_t>* trackIds) {
  MotionTrackAssigner::ResetTracks(m_state, trackIds);
}

int32_t FaceMotionTracker::CalculateOverlappingScore(const Rectangle& a, const Rectangle& b) {
  return MotionTrackAssigner::OverlapArea(a.left, a.top, a.right, a.bottom, b.left, b.top, b.right,
                                          b.bottom);
}
