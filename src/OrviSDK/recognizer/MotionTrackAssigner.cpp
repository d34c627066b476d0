/*
 * Computes the box overlap that decides between matching tracks, and moves the id lists of a
 * finished update out to the caller without copying them.
 */
#include "MotionTrackAssigner.h"

#include <algorithm>
#include <utility>

namespace MotionTrackAssigner {

int32_t OverlapArea(int16_t aLeft, int16_t aTop, int16_t aRight, int16_t aBottom, int16_t bLeft,
                    int16_t bTop, int16_t bRight, int16_t bBottom) {
  int32_t left = std::max(aLeft, bLeft);
  int32_t right = std::min(aRight, bRight);
  int32_t top = std::max(aTop, bTop);
  int32_t bottom = std::min(aBottom, bBottom);
  // Without this exit, boxes apart on both axes would pass for overlapping: extents of -5 and -5
  // multiply to 25.
  if (left > right || top > bottom) return 0;
  return (right - left) * (bottom - top);
}

void DeliverTrackIdLists(TrackIdLists&& lists, std::vector<uint32_t>* trackIds,
                         std::vector<uint32_t>* newTrackIds,
                         std::vector<uint32_t>* removedTrackIds) {
  if (trackIds) *trackIds = std::move(lists.trackIds);
  if (newTrackIds) *newTrackIds = std::move(lists.newTrackIds);
  if (removedTrackIds) *removedTrackIds = std::move(lists.removedTrackIds);
}

}  // namespace MotionTrackAssigner
