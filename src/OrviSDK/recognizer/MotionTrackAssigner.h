// The id bookkeeping both motion trackers share: which earlier track a face continues (overlap
// first, then the best match score) and how fresh ids are issued per channel. Each tracker
// supplies only its match score and how a new track record is built.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace MotionTrackAssigner {

// Intersection area of two boxes given as signed 16-bit edges; touching boxes give 0.
int32_t OverlapArea(int16_t aLeft, int16_t aTop, int16_t aRight, int16_t aBottom, int16_t bLeft,
                    int16_t bTop, int16_t bRight, int16_t bBottom);

constexpr int16_t kLastSequence = 32767;

inline uint32_t MakeTrackId(int16_t channelId, int16_t sequence) {
  return (static_cast<uint32_t>(static_cast<int32_t>(channelId)) << 16) |
         static_cast<uint16_t>(sequence);
}

template <typename Track>
struct TrackState {
  explicit TrackState(int16_t channel) : channelId(channel) {}
  int16_t channelId;
  int16_t sequence = 0;
  std::map<uint32_t, std::shared_ptr<Track>> tracks;
};

struct TrackIdLists {
  std::vector<uint32_t> trackIds;
  std::vector<uint32_t> newTrackIds;
  std::vector<uint32_t> removedTrackIds;
};

// Matcher supplies, for face f and a candidate track t:
//   bool Score(size_t f, const Track& t, float* score)   false skips the candidate; a larger
//                                                          score is a better match
//   int32_t Overlap(size_t f, const Track& t)
//   std::shared_ptr<Track> NewTrack(size_t f, uint32_t id)
// The threshold is in the score's scale: a score below it never matches.
template <typename Track, typename Matcher>
class Assignment {
 public:
  Assignment(TrackState<Track>& state, Matcher& matcher) : m_state(state), m_matcher(matcher) {}

  // 0, or -2 when memory runs out (state and lists untouched but for an applied wrap).
  int32_t Run(size_t faceCount, float threshold, TrackIdLists* lists) {
    try {
      return RunOrThrow(faceCount, threshold, lists);
    } catch (const std::bad_alloc&) {
      return -2;
    }
  }

 private:
  int32_t RunOrThrow(size_t faceCount, float threshold, TrackIdLists* lists) {
    std::map<uint32_t, std::shared_ptr<Track>> next;
    for (size_t face = 0; face < faceCount; ++face) {
      std::shared_ptr<Track> chosen = ChooseTrack(face, threshold, next);
      if (chosen) {
        next[TrackIdOf(*chosen)] = std::make_shared<Track>(*chosen);
        lists->trackIds.push_back(TrackIdOf(*chosen));
        continue;
      }
      uint32_t id = IssueId(next, lists);
      std::shared_ptr<Track> created = m_matcher.NewTrack(face, id);
      if (!created) return -2;
      next[id] = created;
      lists->newTrackIds.push_back(id);
      lists->trackIds.push_back(id);
    }
    for (const auto& entry : m_state.tracks) {
      if (next.find(entry.first) == next.end()) lists->removedTrackIds.push_back(entry.first);
    }
    m_state.tracks.swap(next);
    return 0;
  }

  std::shared_ptr<Track> ChooseTrack(size_t face, float threshold,
                                     const std::map<uint32_t, std::shared_ptr<Track>>& taken) {
    std::shared_ptr<Track> byOverlap;
    int32_t bestOverlap = 0;
    std::shared_ptr<Track> byScore;
    float bestScore = threshold;
    for (const auto& entry : m_state.tracks) {
      if (taken.find(entry.first) != taken.end()) continue;
      float score = 0.0f;
      if (!m_matcher.Score(face, *entry.second, &score) || !(score >= threshold)) continue;
      int32_t overlap = m_matcher.Overlap(face, *entry.second);
      if (overlap > bestOverlap) {
        bestOverlap = overlap;
        byOverlap = entry.second;
      }
      if (score >= bestScore) {
        bestScore = score;
        byScore = entry.second;
      }
    }
    return byOverlap ? byOverlap : byScore;
  }

  // Past the last sequence value every held track ends and numbering restarts at 1; values
  // that a live track still carries are skipped so that no two faces share an id.
  uint32_t IssueId(const std::map<uint32_t, std::shared_ptr<Track>>& next, TrackIdLists* lists) {
    for (;;) {
      if (m_state.sequence == kLastSequence) {
        for (const auto& entry : m_state.tracks) lists->removedTrackIds.push_back(entry.first);
        m_state.tracks.clear();
        m_state.sequence = 1;
      } else {
        ++m_state.sequence;
      }
      uint32_t id = MakeTrackId(m_state.channelId, m_state.sequence);
      if (next.find(id) == next.end() && m_state.tracks.find(id) == m_state.tracks.end()) {
        return id;
      }
    }
  }

  static uint32_t TrackIdOf(const Track& track) { return track.trackId; }

  TrackState<Track>& m_state;
  Matcher& m_matcher;
};

// Replaces the contents of every list given.
void DeliverTrackIdLists(TrackIdLists&& lists, std::vector<uint32_t>* trackIds,
                         std::vector<uint32_t>* newTrackIds,
                         std::vector<uint32_t>* removedTrackIds);

template <typename Track>
void ResetTracks(TrackState<Track>& state, std::vector<uint32_t>* trackIds) {
  if (trackIds) {
    trackIds->clear();
    for (const auto& entry : state.tracks) trackIds->push_back(entry.first);
  }
  state.tracks.clear();
}

}  // namespace MotionTrackAssigner
