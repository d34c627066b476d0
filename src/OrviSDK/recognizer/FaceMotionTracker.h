// The older motion tracker: engine feature vectors compared by squared distance (smaller is
// closer) instead of a confidence. Ids and their lifetime follow FaceMotionTracker2.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "MotionTrackAssigner.h"
#include "ondra/api/hvf_records.h"

class FaceMotionTracker {
 public:
  // Same edge order as FR_Rectangle.
  struct Rectangle {
    int16_t left;
    int16_t top;
    int16_t right;
    int16_t bottom;
  };

  struct FaceInfo {
    int32_t faceFlags = 0;  // the caller's; not read
    const Rectangle* box = nullptr;
    uint32_t featureLength = 0;
    const float* feature = nullptr;
  };

  struct FaceTrackInfo {
    FaceTrackInfo();
    uint32_t trackId;
    Rectangle box;
    HVF::HVFFeatureVector feature;
  };

  explicit FaceMotionTracker(int16_t channelId);
  ~FaceMotionTracker();

  // threshold: the largest squared distance that still matches. 0, or -2 when memory runs out.
  int32_t Update(float threshold, const std::vector<FaceInfo>& faces,
                 std::vector<uint32_t>* trackIds, std::vector<uint32_t>* newTrackIds,
                 std::vector<uint32_t>* removedTrackIds);
  void Reset(std::vector<uint32_t>* trackIds);

  static int32_t CalculateOverlappingScore(const Rectangle& a, const Rectangle& b);

 private:
  class Matcher;

  MotionTrackAssigner::TrackState<FaceTrackInfo> m_state;
};
