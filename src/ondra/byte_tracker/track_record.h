// One tracked object of the ByteTrack tracker, or one candidate detection. Records are values:
// copying one copies everything, its filter included.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ondra/byte_tracker/track_kalman_filter.h"

namespace HVF {

// Left, top, width, height in frame pixels.
using TrackBox = std::array<float, 4>;
// Left, top, right, bottom in frame pixels.
using TrackCornerBox = std::array<float, 4>;

enum class TrackState : int32_t { New = 0, Tracked = 1, Lost = 2, Removed = 3 };

// Width is right - left and height bottom - top, with no +1.
TrackBox CornerToBox(const TrackCornerBox& corners);
// Centre x, centre y, width / height, height.
TrackMeasurement BoxToMeasurement(const TrackBox& box);

class TrackRecord {
 public:
  TrackRecord(const TrackBox& box, float score);

  // The next process-wide track id: 1 first, shared by every tracker, never reused.
  static int32_t NextTrackId();
  // Predicts each record one frame ahead; a record not Tracked first stops changing its height.
  static void PredictAll(const std::vector<TrackRecord*>& records, const TrackKalmanFilter& filter);

  // Starts the track under a new id. It counts as confirmed at once only on frame 1.
  void Activate(const TrackKalmanFilter& filter, int32_t frame);
  void Reactivate(const TrackRecord& detection, int32_t frame, bool new_id);
  void UpdateFromDetection(const TrackRecord& detection, int32_t frame);
  void MarkLost() { state_ = TrackState::Lost; }
  void MarkRemoved() { state_ = TrackState::Removed; }

  bool is_activated() const { return is_activated_; }
  int32_t track_id() const { return track_id_; }
  TrackState state() const { return state_; }
  const TrackBox& box() const { return box_; }
  const TrackCornerBox& corner_box() const { return corner_box_; }
  int32_t LastFrame() const { return last_frame_; }
  int32_t start_frame() const { return start_frame_; }
  const TrackMean& mean() const { return mean_; }
  const TrackCovariance& covariance() const { return covariance_; }
  float score() const { return score_; }

 private:
  void CorrectWith(const TrackRecord& detection);
  void RefreshBox();
  void RefreshCornerBox();

  bool is_activated_ = false;
  int32_t track_id_ = 0;
  TrackState state_ = TrackState::New;
  TrackBox detection_box_;
  TrackBox box_;
  TrackCornerBox corner_box_;
  int32_t last_frame_ = 0;
  int32_t start_frame_ = 0;
  TrackMean mean_ = TrackMean::Zero();
  TrackCovariance covariance_ = TrackCovariance::Zero();
  float score_;
  TrackKalmanFilter filter_;
};

}  // namespace HVF
