// The list operations of the ByteTrack tracker: overlap costs between track lists, joining and
// subtracting lists by track id, and dropping duplicated tracks.
#pragma once

#include <vector>

#include "ondra/byte_tracker/linear_assignment.h"
#include "ondra/byte_tracker/track_record.h"

namespace HVF {

// Intersection over union with the +1 pixel convention (a box from 0 to 9 is 10 wide), one row
// per box of `a`. No rows when either list is empty.
CostMatrix IouMatrix(const std::vector<TrackCornerBox>& a, const std::vector<TrackCornerBox>& b);

// 1 - IoU of the records' corner boxes (rows `a`, columns `b`); no rows when either is empty.
CostMatrix IouDistance(const std::vector<TrackRecord*>& a, const std::vector<TrackRecord>& b);
CostMatrix IouDistance(const std::vector<TrackRecord>& a, const std::vector<TrackRecord>& b);

// All of `a` in order, then each record of `b`, in order, whose id is not yet in the result.
std::vector<TrackRecord> JoinTracks(const std::vector<TrackRecord>& a,
                                    const std::vector<TrackRecord>& b);
std::vector<TrackRecord*> JoinTracks(const std::vector<TrackRecord*>& a,
                                     std::vector<TrackRecord>* b);

// The records of `a` whose id is not in `b`, by ascending id; of equal ids the first survives.
std::vector<TrackRecord> SubtractTracks(const std::vector<TrackRecord>& a,
                                        const std::vector<TrackRecord>& b);

// Of each pair (one of `a`, one of `b`) overlapping with IoU above 0.85 the younger record is
// dropped (age = last frame - start frame); on equal ages the one of `a`. Orders are kept.
void RemoveDuplicateTracks(const std::vector<TrackRecord>& a, const std::vector<TrackRecord>& b,
                           std::vector<TrackRecord>* a_kept, std::vector<TrackRecord>* b_kept);

}  // namespace HVF
