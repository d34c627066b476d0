/*
 * Compares and combines lists of tracks by box overlap and by track id. The IouDistance overloads
 * reduce records or pointers to corner boxes and turn the result of IouMatrix into a cost, which
 * RemoveDuplicateTracks uses to find pairs; joining and subtracting look only at ids. The
 * resulting track lists hold copies, except for the pointer form of JoinTracks, whose entries
 * refer to the caller's records.
 */
#include "ondra/byte_tracker/track_lists.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_set>

namespace HVF {

namespace {

// IoU distance below which two tracks count as one, compared in double precision.
constexpr double kTrackListsDuplicateDistance = 0.15;

// Returning as soon as one extent is not positive matters: for boxes apart in both directions, two
// negative extents would multiply to a positive overlap. The negated comparisons also send a NaN
// extent to 0.
float TrackListsIou(const TrackCornerBox& a, const TrackCornerBox& b) {
  const float w = std::min(a[2], b[2]) - std::max(a[0], b[0]) + 1;
  if (!(w > 0)) return 0.0f;
  const float h = std::min(a[3], b[3]) - std::max(a[1], b[1]) + 1;
  if (!(h > 0)) return 0.0f;
  const float area_a = (a[2] - a[0] + 1) * (a[3] - a[1] + 1);
  const float area_b = (b[2] - b[0] + 1) * (b[3] - b[1] + 1);
  return w * h / (area_a + area_b - w * h);
}

// The two overloads let one template read both lists of records and lists of pointers; the
// pointers must not be null.
const TrackRecord& TrackListsRecord(const TrackRecord& record) { return record; }
const TrackRecord& TrackListsRecord(const TrackRecord* record) { return *record; }

template <typename List>
std::vector<TrackCornerBox> TrackListsCornerBoxes(const List& records) {
  std::vector<TrackCornerBox> boxes;
  boxes.reserve(records.size());
  for (const auto& record : records) boxes.push_back(TrackListsRecord(record).corner_box());
  return boxes;
}

CostMatrix TrackListsIouDistance(const std::vector<TrackCornerBox>& a,
                                 const std::vector<TrackCornerBox>& b) {
  CostMatrix distance = IouMatrix(a, b);
  for (auto& row : distance) {
    for (float& value : row) value = 1 - value;
  }
  return distance;
}

}  // namespace

CostMatrix IouMatrix(const std::vector<TrackCornerBox>& a, const std::vector<TrackCornerBox>& b) {
  // An empty `b` also gives no rows, so the row count of the result cannot stand in for the size
  // of `a`.
  if (a.empty() || b.empty()) return {};
  CostMatrix ious(a.size(), std::vector<float>(b.size()));
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = 0; j < b.size(); ++j) ious[i][j] = TrackListsIou(a[i], b[j]);
  }
  return ious;
}

CostMatrix IouDistance(const std::vector<TrackRecord*>& a, const std::vector<TrackRecord>& b) {
  return TrackListsIouDistance(TrackListsCornerBoxes(a), TrackListsCornerBoxes(b));
}

CostMatrix IouDistance(const std::vector<TrackRecord>& a, const std::vector<TrackRecord>& b) {
  return TrackListsIouDistance(TrackListsCornerBoxes(a), TrackListsCornerBoxes(b));
}

std::vector<TrackRecord> JoinTracks(const std::vector<TrackRecord>& a,
                                    const std::vector<TrackRecord>& b) {
  std::unordered_set<int32_t> ids;
  std::vector<TrackRecord> joined = a;
  for (const TrackRecord& record : a) ids.insert(record.track_id());
  for (const TrackRecord& record : b) {
    // The insert tests and records the id in one go, so a repeat within `b` is skipped too.
    if (ids.insert(record.track_id()).second) joined.push_back(record);
  }
  return joined;
}

// The result points into `*b`, so adding to or removing from that vector afterwards can leave
// pointers dangling.
std::vector<TrackRecord*> JoinTracks(const std::vector<TrackRecord*>& a,
                                     std::vector<TrackRecord>* b) {
  std::unordered_set<int32_t> ids;
  std::vector<TrackRecord*> joined = a;
  for (const TrackRecord* record : a) ids.insert(record->track_id());
  for (TrackRecord& record : *b) {
    if (ids.insert(record.track_id()).second) joined.push_back(&record);
  }
  return joined;
}

std::vector<TrackRecord> SubtractTracks(const std::vector<TrackRecord>& a,
                                        const std::vector<TrackRecord>& b) {
  std::map<int32_t, const TrackRecord*> by_id;
  // emplace leaves an existing entry alone, which keeps the first of equal ids; the key order of
  // the map later gives the ascending result.
  for (const TrackRecord& record : a) by_id.emplace(record.track_id(), &record);
  for (const TrackRecord& record : b) by_id.erase(record.track_id());
  std::vector<TrackRecord> rest;
  rest.reserve(by_id.size());
  for (const auto& entry : by_id) rest.push_back(*entry.second);
  return rest;
}

// The outputs must be other vectors than the inputs, which are still read after both outputs have
// been cleared.
void RemoveDuplicateTracks(const std::vector<TrackRecord>& a, const std::vector<TrackRecord>& b,
                           std::vector<TrackRecord>* a_kept, std::vector<TrackRecord>* b_kept) {
  const CostMatrix distance = IouDistance(a, b);
  // Drops are only marked while comparing, so a dropped record still counts against its other
  // partners: one that loses to an older track can itself remove a younger one.
  std::vector<bool> a_dropped(a.size(), false);
  std::vector<bool> b_dropped(b.size(), false);
  for (size_t p = 0; p < distance.size(); ++p) {
    for (size_t q = 0; q < distance[p].size(); ++q) {
      if (!(static_cast<double>(distance[p][q]) < kTrackListsDuplicateDistance)) continue;
      const int32_t age_a = a[p].LastFrame() - a[p].start_frame();
      const int32_t age_b = b[q].LastFrame() - b[q].start_frame();
      if (age_a > age_b) {
        b_dropped[q] = true;
      } else {
        a_dropped[p] = true;
      }
    }
  }
  a_kept->clear();
  b_kept->clear();
  for (size_t p = 0; p < a.size(); ++p) {
    if (!a_dropped[p]) a_kept->push_back(a[p]);
  }
  for (size_t q = 0; q < b.size(); ++q) {
    if (!b_dropped[q]) b_kept->push_back(b[q]);
  }
}

}  // namespace HVF
