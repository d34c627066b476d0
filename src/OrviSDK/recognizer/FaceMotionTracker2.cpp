/*
 * Keeps face ids stable across frames by the confidence between FR_FaceFeature records. Update
 * builds a Matcher over the caller's faces and the tracker's own feature schemes, and the shared
 * assignment asks it for scores, overlaps and new track records while it works on m_state. Reset
 * drops the tracks but leaves the sequence number, so later ids go on from there.
 */
#include "FaceMotionTracker2.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "FaceUtils.h"

FaceMotionTracker2::FaceTrackInfo::FaceTrackInfo() : trackId(0), box() {
  std::memset(&feature, 0, sizeof(feature));
  feature.size = sizeof(FR_FaceFeature);
}

class FaceMotionTracker2::Matcher {
 public:
  Matcher(const std::vector<FaceInfo>& faces, const std::vector<FR_FaceFeatureScheme>& schemes)
      : m_faces(faces), m_schemes(schemes) {}

  bool Score(size_t face, const FaceTrackInfo& track, float* score) const {
    // A negative return code means the pair could not be compared; the track is then no candidate
    // for this face and the score is not looked at.
    return FaceUtils::CompareFaceFeature(m_faces[face].feature, &track.feature, m_schemes, score) >=
           0;
  }

  int32_t Overlap(size_t face, const FaceTrackInfo& track) const {
    return CalculateOverlappingScore(*m_faces[face].box, track.box);
  }

  std::shared_ptr<FaceTrackInfo> NewTrack(size_t face, uint32_t id) const {
    auto track = std::make_shared<FaceTrackInfo>();
    const FR_FaceFeature& feature = *m_faces[face].feature;
    track->trackId = id;
    track->box = *m_faces[face].box;
    track->feature.featureType = feature.featureType;
    track->feature.featureSubType = feature.featureSubType;
    // featureSize counts floats, so the cap of 2048 limits the copy to 8192 bytes; a feature of
    // 512 values copies 2048 bytes.
    track->feature.featureSize = std::min<uint32_t>(feature.featureSize, 2048);
    std::memcpy(track->feature.featureData, feature.featureData,
                track->feature.featureSize * sizeof(float));
    return track;
  }

 private:
  const std::vector<FaceInfo>& m_faces;
  const std::vector<FR_FaceFeatureScheme>& m_schemes;
};

// The schemes are copied into the tracker, so the reference each Matcher takes in Update stays
// valid after the caller's vector is gone.
FaceMotionTracker2::FaceMotionTracker2(int16_t channelId,
                                       const std::vector<FR_FaceFeatureScheme>& featureSchemes)
    : m_state(channelId), m_featureSchemes(featureSchemes) {}

FaceMotionTracker2::~FaceMotionTracker2() = default;

int32_t FaceMotionTracker2::Update(float threshold, const std::vector<FaceInfo>& faces,
                                   std::vector<uint32_t>* trackIds,
                                   std::vector<uint32_t>* newTrackIds,
                                   std::vector<uint32_t>* removedTrackIds) {
  Matcher matcher(faces, m_featureSchemes);
  MotionTrackAssigner::TrackIdLists lists;
  int32_t rc = MotionTrackAssigner::Assignment<FaceTrackInfo, Matcher>(m_state, matcher)
                   .Run(faces.size(), threshold, &lists);
  // The caller's lists keep their old contents on failure, because the ids are gathered in a local
  // first.
  if (rc != 0) return rc;
  MotionTrackAssigner::DeliverTrackIdLists(std::move(lists), trackIds, newTrackIds,
                                           removedTrackIds);
  return 0;
}

void FaceMotionTracker2::Reset(std::vector<uint32_t>* trackIds) {
  MotionTrackAssigner::ResetTracks(m_state, trackIds);
}

int32_t FaceMotionTracker2::CalculateOverlappingScore(const FR_Rectangle& a,
                                                      const FR_Rectangle& b) {
  return MotionTrackAssigner::OverlapArea(a.left, a.top, a.right, a.bottom, b.left, b.top, b.right,
                                          b.bottom);
}
