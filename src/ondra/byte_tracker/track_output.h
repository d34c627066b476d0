// How the trackers hand out a frame's confirmed tracks: one corner box per track with the track's
// score, and one 64-bit id per track (the 32-bit id sign-extended).
#pragma once

#include <cstdint>
#include <vector>

#include "ondra/byte_tracker/track_record.h"

namespace HVF {

// `Box` is PersonBox or ObjectBox; its last field (box type or label) is set to `last_field`.
template <typename Box, typename Id>
void TracksToBoxes(const std::vector<TrackRecord>& tracks, int32_t last_field,
                   std::vector<Box>* boxes, std::vector<Id>* ids) {
  boxes->clear();
  ids->clear();
  for (const TrackRecord& track : tracks) {
    const TrackBox& b = track.box();
    Box box{b[0], b[1], b[0] + b[2], b[1] + b[3], track.score(), last_field};
    boxes->push_back(box);
    ids->push_back(static_cast<Id>(static_cast<int64_t>(track.track_id())));
  }
}

}  // namespace HVF
