// ByteTrack multi-object tracker of one camera: keeps identities of persons or objects across
// frames. Tracks are predicted with a Kalman filter and matched to the frame's high-score boxes
// by IoU; tracks left over get a second chance against the low-score boxes. Not thread-safe: one
// caller at a time per tracker. Track ids are unique across all trackers of the process.
#pragma once

#include <cstdint>
#include <vector>

#include "ondra/api/hvf_records.h"
#include "ondra/byte_tracker/track_kalman_filter.h"
#include "ondra/byte_tracker/track_record.h"

namespace HVF {

class ByteTracker {
 public:
  // `unused` is accepted for the callers' sake and plays no part. A lost track is removed once it
  // has gone unmatched for more than `max_time_lost` frames. `match_threshold` is the largest IoU
  // distance of the first association.
  ByteTracker(int32_t unused, int32_t max_time_lost, float match_threshold);

  // Tracks one frame's boxes (only corners and score are read) and returns the confirmed tracks.
  // Boxes with a non-finite value or without positive width and height are not tracked.
  std::vector<TrackRecord> Update(const PersonBox* boxes, uint32_t count);

 private:
  void SplitDetections(const PersonBox* boxes, uint32_t count, std::vector<TrackRecord>* high,
                       std::vector<TrackRecord>* low) const;

  float score_threshold_;
  float new_track_threshold_;
  float match_threshold_;
  int32_t frame_counter_;
  int32_t max_time_lost_;
  std::vector<TrackRecord> tracked_;
  std::vector<TrackRecord> lost_;
  std::vector<TrackRecord> removed_;  // removed during the most recent update only
  TrackKalmanFilter filter_;
};

}  // namespace HVF
