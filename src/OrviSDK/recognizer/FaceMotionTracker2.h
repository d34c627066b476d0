// Gives the faces of successive frames of one image channel stable ids, the motion track ids:
// a face that matches a face of the previous update by identity feature and box overlap keeps
// its id. Not thread-safe; its owner updates it from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "MotionTrackAssigner.h"
#include "OrviSDK/FR_FaceFeature.h"
#include "OrviSDK/FR_FaceRecords.h"

class FaceMotionTracker2 {
 public:
  struct FaceInfo {
    int32_t faceFlags = 0;  // the caller's; not read
    const FR_Rectangle* box = nullptr;
    const FR_FaceFeature* feature = nullptr;
  };

  // A track keeps the box and feature of the face that created it for its whole life.
  struct FaceTrackInfo {
    FaceTrackInfo();
    uint32_t trackId;
    FR_Rectangle box;
    FR_FaceFeature feature;
  };

  FaceMotionTracker2(int16_t channelId, const std::vector<FR_FaceFeatureScheme>& featureSchemes);
  ~FaceMotionTracker2();

  // threshold: a confidence in the scale of feature comparison. Every face must carry a box and
  // a feature. 0, or -2 when memory runs out.
  int32_t Update(float threshold, const std::vector<FaceInfo>& faces,
                 std::vector<uint32_t>* trackIds, std::vector<uint32_t>* newTrackIds,
                 std::vector<uint32_t>* removedTrackIds);
  // Forgets every track (listing them, ascending, when asked); the numbering goes on.
  void Reset(std::vector<uint32_t>* trackIds);

  static int32_t CalculateOverlappingScore(const FR_Rectangle& a, const FR_Rectangle& b);

 private:
  class Matcher;

  MotionTrackAssigner::TrackState<FaceTrackInfo> m_state;
  std::vector<FR_FaceFeatureScheme> m_featureSchemes;
};
