/*
 * Carries track identities from one frame's boxes to the next. Update splits the boxes by score,
 * predicts the confirmed and lost tracks, and then runs three associations in turn, each working
 * on what the earlier ones left over. The steps change records in place through pointers into the
 * tracked and lost lists, and gather copies of the changed records by outcome. Only when all
 * matching is done are the two lists rebuilt from those copies, so the order of the steps matters
 * throughout. State lives in the tracker between calls, and every call counts as one frame.
 */
#include "ondra/byte_tracker/byte_tracker.h"

#include <cmath>
#include <utility>

#include "ondra/byte_tracker/linear_assignment.h"
#include "ondra/byte_tracker/track_lists.h"

namespace HVF {

namespace {

// Cost limits of the second association (low-score boxes) and of the confirmation of tracks
// born in the previous frame.
constexpr float kByteTrackerLowScoreLimit = 0.5f;
constexpr float kByteTrackerConfirmLimit = 0.7f;

// The converted size is tested as well as the corners, because finite corners very far apart can
// still give an infinite size.
bool ByteTrackerBoxIsTrackable(const PersonBox& box, const TrackBox& form) {
  for (float value : {box.x, box.y, box.xe, box.ye, form[2], form[3]}) {
    if (!std::isfinite(value)) return false;
  }
  return form[2] > 0 && form[3] > 0;
}

// All numbers are positions in the two lists passed to ByteTrackerAssign, with the track first in
// each match. They mean nothing for any other list.
struct ByteTrackerAssignment {
  std::vector<std::pair<int, int>> matches;
  std::vector<int> unmatched_tracks;
  std::vector<int> unmatched_detections;
};

// The list sizes are passed along with the costs because a matrix without rows cannot tell how
// many columns it has. With no tracks, the detections must still come back as unmatched.
ByteTrackerAssignment ByteTrackerAssign(const std::vector<TrackRecord*>& tracks,
                                        const std::vector<TrackRecord>& detections,
                                        float cost_limit) {
  ByteTrackerAssignment result;
  LinearAssignment(IouDistance(tracks, detections), static_cast<int>(tracks.size()),
                   static_cast<int>(detections.size()), cost_limit, &result.matches,
                   &result.unmatched_tracks, &result.unmatched_detections);
  return result;
}

}  // namespace

// The two fixed thresholds differ on purpose of use: a box scoring 0.55 counts as high and can
// continue a track, but cannot start one.
ByteTracker::ByteTracker(int32_t /*unused*/, int32_t max_time_lost, float match_threshold)
    : score_threshold_(0.5f),
      new_track_threshold_(0.6f),
      match_threshold_(match_threshold),
      frame_counter_(0),
      max_time_lost_(max_time_lost) {}

// Null boxes leave both lists empty, and Update then goes on as for a frame without detections, so
// tracks still age.
void ByteTracker::SplitDetections(const PersonBox* boxes, uint32_t count,
                                  std::vector<TrackRecord>* high,
                                  std::vector<TrackRecord>* low) const {
  if (boxes == nullptr) return;
  for (uint32_t k = 0; k < count; ++k) {
    const PersonBox& box = boxes[k];
    const TrackBox form = CornerToBox({box.x, box.y, box.xe, box.ye});
    if (!ByteTrackerBoxIsTrackable(box, form)) continue;
    // A NaN score is not high.
    (box.score >= score_threshold_ ? high : low)->emplace_back(form, box.score);
  }
}

std::vector<TrackRecord> ByteTracker::Update(const PersonBox* boxes, uint32_t count) {
  // Counted even when there are no boxes; the first update is frame 1.
  const int32_t frame = ++frame_counter_;
  std::vector<TrackRecord> high;
  std::vector<TrackRecord> low;
  SplitDetections(boxes, count, &high, &low);

  // These hold pointers into tracked_, so what is done through them changes the stored records.
  // Adding to or removing from tracked_ or lost_ before the rebuild would leave them dangling.
  std::vector<TrackRecord*> confirmed;
  std::vector<TrackRecord*> unconfirmed;
  for (TrackRecord& track : tracked_) {
    (track.is_activated() ? confirmed : unconfirmed).push_back(&track);
  }
  const std::vector<TrackRecord*> pool = JoinTracks(confirmed, &lost_);
  // Must precede the first association, which compares predicted positions. Unconfirmed tracks are
  // not in the pool and are matched without a prediction.
  TrackRecord::PredictAll(pool, filter_);

  std::vector<TrackRecord> activated;
  std::vector<TrackRecord> refound;
  std::vector<TrackRecord> newly_lost;
  std::vector<TrackRecord> newly_removed;

  // First association: confirmed and lost tracks against the high-score boxes.
  const ByteTrackerAssignment first = ByteTrackerAssign(pool, high, match_threshold_);
  for (const auto& [t, d] : first.matches) {
    TrackRecord* track = pool[t];
    // A track that was still being followed is updated, while a lost one is taken up again. Either
    // way the copy is made after the change, so it carries the new state.
    if (track->state() == TrackState::Tracked) {
      track->UpdateFromDetection(high[d], frame);
      activated.push_back(*track);
    } else {
      track->Reactivate(high[d], frame, false);
      refound.push_back(*track);
    }
  }
  // Positions change here: if boxes 1 and 4 of high are unmatched, they become 0 and 1 of
  // remaining_high, and the confirmation results below refer to those.
  std::vector<TrackRecord> remaining_high;
  for (int d : first.unmatched_detections) remaining_high.push_back(high[d]);

  // Second association: tracks still Tracked against the low-score boxes.
  std::vector<TrackRecord*> second_pool;
  // Lost tracks drop out here, so only a high-score box can bring one back.
  for (int t : first.unmatched_tracks) {
    if (pool[t]->state() == TrackState::Tracked) second_pool.push_back(pool[t]);
  }
  const ByteTrackerAssignment second =
      ByteTrackerAssign(second_pool, low, kByteTrackerLowScoreLimit);
  for (const auto& [t, d] : second.matches) {
    second_pool[t]->UpdateFromDetection(low[d], frame);
    activated.push_back(*second_pool[t]);
  }
  // Unmatched in both rounds, so the track becomes lost. Low-score boxes left over are simply
  // dropped and never start a track.
  for (int t : second.unmatched_tracks) {
    second_pool[t]->MarkLost();
    newly_lost.push_back(*second_pool[t]);
  }

  // Tracks born in the previous frame get their one chance to be confirmed.
  const ByteTrackerAssignment confirmation =
      ByteTrackerAssign(unconfirmed, remaining_high, kByteTrackerConfirmLimit);
  for (const auto& [t, d] : confirmation.matches) {
    unconfirmed[t]->UpdateFromDetection(remaining_high[d], frame);
    activated.push_back(*unconfirmed[t]);
  }
  // An unconfirmed track that finds no box is removed at once and does not pass through the lost
  // list.
  for (int t : confirmation.unmatched_tracks) {
    unconfirmed[t]->MarkRemoved();
    newly_removed.push_back(*unconfirmed[t]);
  }

  for (int d : confirmation.unmatched_detections) {
    TrackRecord& detection = remaining_high[d];
    if (detection.score() < new_track_threshold_) continue;
    detection.Activate(filter_, frame);
    activated.push_back(detection);
  }

  for (TrackRecord& track : lost_) {
    // With a limit of 30, a track last seen in frame 100 stays through frame 130 and is marked
    // removed in frame 131. Tracks lost in this very update are not in lost_ yet.
    if (frame - track.LastFrame() > max_time_lost_) {
      track.MarkRemoved();
      newly_removed.push_back(track);
    }
  }

  // The references above point into tracked_ and lost_; from here on both lists are rebuilt.
  std::vector<TrackRecord> still_tracked;
  // Tracks marked lost or removed through the pointers above fall out here.
  for (const TrackRecord& track : tracked_) {
    if (track.state() == TrackState::Tracked) still_tracked.push_back(track);
  }
  // The list of activated tracks repeats those updated in place and adds the new ones, so the join
  // has to leave one record per track.
  still_tracked = JoinTracks(JoinTracks(still_tracked, activated), refound);

  // Taking out the tracked ones removes the tracks found again in this update, whose records are
  // still in lost_.
  std::vector<TrackRecord> still_lost = SubtractTracks(lost_, still_tracked);
  still_lost.insert(still_lost.end(), newly_lost.begin(), newly_lost.end());
  // Tracks timed out in this update stay one update longer, and may still be found again.
  still_lost = SubtractTracks(still_lost, removed_);
  // Replaces the old list instead of adding to it, and only after the subtraction above has used
  // the previous update's removals.
  removed_ = std::move(newly_removed);

  // Reads the two local lists and writes the members, which hold the state for the next update.
  RemoveDuplicateTracks(still_tracked, still_lost, &tracked_, &lost_);

  std::vector<TrackRecord> output;
  // Tracks not yet confirmed stay in tracked_ for the next frame but are withheld from the caller.
  for (const TrackRecord& track : tracked_) {
    if (track.is_activated()) output.push_back(track);
  }
  return output;
}

}  // namespace HVF
