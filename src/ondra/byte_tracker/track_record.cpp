/*
 * Carries a tracked object's state from frame to frame. Activate seeds the mean and covariance
 * from the detection, PredictAll advances them, and CorrectWith blends in a matched detection for
 * both Reactivate and UpdateFromDetection. After each of these steps box_ is refreshed first and
 * corner_box_ is then derived from it, so the two forms agree.
 */
#include "ondra/byte_tracker/track_record.h"

#include <atomic>
#include <tuple>

namespace HVF {

namespace {

// Trackers of several cameras run on several threads and draw from this one counter.
std::atomic<int32_t> g_track_record_last_id{0};

}  // namespace

TrackBox CornerToBox(const TrackCornerBox& corners) {
  return {corners[0], corners[1], corners[2] - corners[0], corners[3] - corners[1]};
}

TrackMeasurement BoxToMeasurement(const TrackBox& box) {
  TrackMeasurement measurement;
  // Box {10, 20, 40, 80} becomes (30, 60, 0.5, 80); the height must be nonzero because it divides
  // the width.
  measurement << box[0] + box[2] * 0.5f, box[1] + box[3] * 0.5f, box[2] / box[3], box[3];
  return measurement;
}

TrackRecord::TrackRecord(const TrackBox& box, float score)
    : detection_box_(box), box_(box), score_(score) {
  RefreshCornerBox();
}

int32_t TrackRecord::NextTrackId() { return g_track_record_last_id.fetch_add(1) + 1; }

void TrackRecord::PredictAll(const std::vector<TrackRecord*>& records,
                             const TrackKalmanFilter& filter) {
  for (TrackRecord* record : records) {
    if (record->state_ != TrackState::Tracked) record->mean_(7) = 0.0f;
    filter.Predict(&record->mean_, &record->covariance_);
    record->RefreshBox();
    record->RefreshCornerBox();
  }
}

void TrackRecord::Activate(const TrackKalmanFilter& filter, int32_t frame) {
  // CorrectWith uses this stored copy, so activation has to come before any correction.
  filter_ = filter;
  track_id_ = NextTrackId();
  std::tie(mean_, covariance_) = filter_.Initiate(BoxToMeasurement(detection_box_));
  // A fresh record is still New here, so this keeps the exact detection box instead of one rebuilt
  // from the mean.
  RefreshBox();
  RefreshCornerBox();
  state_ = TrackState::Tracked;
  if (frame == 1) is_activated_ = true;
  last_frame_ = frame;
  start_frame_ = frame;
}

void TrackRecord::Reactivate(const TrackRecord& detection, int32_t frame, bool new_id) {
  CorrectWith(detection);
  last_frame_ = frame;
  if (new_id) track_id_ = NextTrackId();
}

void TrackRecord::UpdateFromDetection(const TrackRecord& detection, int32_t frame) {
  last_frame_ = frame;
  CorrectWith(detection);
}

void TrackRecord::CorrectWith(const TrackRecord& detection) {
  std::tie(mean_, covariance_) =
      filter_.Correct(mean_, covariance_, BoxToMeasurement(detection.box_));
  RefreshBox();
  RefreshCornerBox();
  state_ = TrackState::Tracked;
  is_activated_ = true;
  score_ = detection.score_;
}

void TrackRecord::RefreshBox() {
  if (state_ == TrackState::New) {
    box_ = detection_box_;
    return;
  }
  // Inverse of BoxToMeasurement: (30, 60, 0.5, 80) gives back {10, 20, 40, 80}.
  const float height = mean_(3);
  const float width = mean_(2) * height;
  box_ = {mean_(0) - width * 0.5f, mean_(1) - height * 0.5f, width, height};
}

void TrackRecord::RefreshCornerBox() {
  corner_box_ = {box_[0], box_[1], box_[0] + box_[2], box_[1] + box_[3]};
}

}  // namespace HVF
