#include "ondra/byte_tracker/byte_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using HVF::ByteTracker;
using HVF::PersonBox;
using HVF::TrackRecord;

constexpr float kTrackerTestNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kTrackerTestInf = std::numeric_limits<float>::infinity();

PersonBox TrackerTestBox(float x, float y, float xe, float ye, float score) {
  return {x, y, xe, ye, score, 0};
}

// A box of 40 x 80 pixels with its top-left corner at (x, y).
PersonBox TrackerTestPerson(float x, float y, float score = 0.9f) {
  return TrackerTestBox(x, y, x + 40, y + 80, score);
}

// What one update reports: ids relative to an id drawn just before the tracker ran (ids are
// process-wide), and scores.
struct TrackerReport {
  std::vector<int32_t> ids;
  std::vector<float> scores;
};

class ByteTrackerTest : public testing::Test {
 protected:
  // Runs the frames on a fresh tracker (maximum time lost 30, match threshold 0.8) and returns
  // what each update reported.
  std::vector<TrackerReport> Run(const std::vector<std::vector<PersonBox>>& frames) {
    ByteTracker tracker(30, 30, 0.8f);
    const int32_t base = TrackRecord::NextTrackId();
    std::vector<TrackerReport> reports;
    for (const auto& boxes : frames) {
      last_ = tracker.Update(boxes.data(), static_cast<uint32_t>(boxes.size()));
      TrackerReport r;
      for (const TrackRecord& t : last_) {
        r.ids.push_back(t.track_id() - base);
        r.scores.push_back(t.score());
      }
      reports.push_back(r);
    }
    return reports;
  }

  std::vector<TrackRecord> last_;
};

using TrackerIds = std::vector<int32_t>;

TEST_F(ByteTrackerTest, FirstUpdateReportsEveryBoxOfAtLeastPointSix) {
  const auto reports = Run({{TrackerTestPerson(0, 0, 0.9f), TrackerTestPerson(100, 0, 0.55f),
                             TrackerTestPerson(200, 0, 0.3f), TrackerTestPerson(300, 0, 0.6f),
                             TrackerTestPerson(400, 0, 0.5f)}});
  EXPECT_EQ(reports[0].ids, (TrackerIds{1, 2}));
  EXPECT_EQ(reports[0].scores, (std::vector<float>{0.9f, 0.6f}));
  // A new track reports its detection box.
  ASSERT_EQ(last_.size(), 2u);
  EXPECT_EQ(last_[1].box(), (HVF::TrackBox{300, 0, 40, 80}));
  EXPECT_EQ(last_[1].corner_box(), (HVF::TrackCornerBox{300, 0, 340, 80}));
  EXPECT_EQ(last_[1].state(), HVF::TrackState::Tracked);
}

TEST_F(ByteTrackerTest, LaterTracksAreConfirmedOneFrameAfterBirthOrRemoved) {
  const PersonBox a = TrackerTestPerson(0, 0);
  const PersonBox b = TrackerTestPerson(300, 0, 0.8f);
  const PersonBox b_moved = TrackerTestPerson(303, 2, 0.7f);
  struct Case {
    std::string name;
    std::vector<std::vector<PersonBox>> frames;
    std::vector<TrackerIds> reported;
  };
  const std::vector<Case> cases = {
      {"confirmed", {{a}, {a, b}, {a, b_moved}, {a, b_moved}}, {{1}, {1}, {1, 2}, {1, 2}}},
      // The candidate has one chance; a later box starts over under a new id.
      {"removed", {{a}, {a, b}, {a}, {a, b}, {a, b}}, {{1}, {1}, {1}, {1}, {1, 3}}},
      // A low-score box does not confirm a candidate.
      {"not by a low box",
       {{a}, {a, b}, {a, TrackerTestPerson(300, 0, 0.4f)}, {a, b}},
       {{1}, {1}, {1}, {1}}},
      // A box far from the candidate does not confirm it (IoU distance 0.7 or more).
      {"not by a far box",
       {{a}, {a, b}, {a, TrackerTestPerson(330, 0)}, {a, TrackerTestPerson(330, 0)}},
       {{1}, {1}, {1}, {1, 3}}},
  };
  for (const Case& c : cases) {
    const auto reports = Run(c.frames);
    for (size_t f = 0; f < c.frames.size(); ++f) {
      EXPECT_EQ(reports[f].ids, c.reported[f]) << c.name << " frame " << f + 1;
    }
  }
}

TEST_F(ByteTrackerTest, LowScoreBoxKeepsAConfirmedTrack) {
  const auto reports = Run({{TrackerTestPerson(0, 0)},
                            {TrackerTestPerson(2, 1, 0.3f)},
                            {TrackerTestPerson(4, 2, kTrackerTestNaN)},
                            {TrackerTestPerson(5, 2, 0.2f)}});
  for (const TrackerReport& r : reports) EXPECT_EQ(r.ids, (TrackerIds{1}));
  EXPECT_EQ(reports[1].scores[0], 0.3f);
  // A NaN score is not a high score: it takes the second association.
  EXPECT_TRUE(std::isnan(reports[2].scores[0]));
  EXPECT_EQ(reports[3].scores[0], 0.2f);

  // A low box too far from the track (IoU distance of 0.5 or more) loses it.
  const auto far = Run({{TrackerTestPerson(0, 0)}, {TrackerTestPerson(20, 0, 0.3f)}});
  EXPECT_TRUE(far[1].ids.empty());
}

TEST_F(ByteTrackerTest, LostTrackTimesOutAfterMaximumTimeLostAndLeavesOneUpdateLater) {
  // Last matched in frame 1; removed in frame 32 (31 > 30) but still found there and in 33.
  for (int revive_frame : {2, 31, 32, 33, 34}) {
    std::vector<std::vector<PersonBox>> frames(revive_frame);
    frames[0] = {TrackerTestPerson(50, 50)};
    frames[revive_frame - 1] = {TrackerTestPerson(51, 50)};
    frames.push_back({TrackerTestPerson(52, 50)});
    const auto reports = Run(frames);
    for (int f = 2; f < revive_frame; ++f) EXPECT_TRUE(reports[f - 1].ids.empty()) << f;
    if (revive_frame <= 33) {
      EXPECT_EQ(reports[revive_frame - 1].ids, (TrackerIds{1})) << revive_frame;
      EXPECT_EQ(reports.back().ids, (TrackerIds{1})) << revive_frame;
    } else {
      // Gone: the box starts a new candidate, confirmed one frame later.
      EXPECT_TRUE(reports[revive_frame - 1].ids.empty()) << revive_frame;
      EXPECT_EQ(reports.back().ids, (TrackerIds{2})) << revive_frame;
    }
  }
}

TEST_F(ByteTrackerTest, ListOrderIsKeptThenNewThenRefound) {
  const PersonBox a = TrackerTestPerson(0, 0);
  const PersonBox b = TrackerTestPerson(200, 0);
  const PersonBox c = TrackerTestPerson(400, 0);
  const auto reports = Run({{a, b}, {a}, {c, b, a}, {c, b, a}});
  EXPECT_EQ(reports[0].ids, (TrackerIds{1, 2}));
  EXPECT_EQ(reports[1].ids, (TrackerIds{1}));
  // b comes back under its id after the kept track; c waits for confirmation.
  EXPECT_EQ(reports[2].ids, (TrackerIds{1, 2}));
  EXPECT_EQ(reports[3].ids, (TrackerIds{1, 3, 2}));
}

TEST_F(ByteTrackerTest, MovingObjectsKeepTheirIds) {
  std::vector<std::vector<PersonBox>> frames;
  for (int f = 0; f < 40; ++f) {
    frames.push_back({TrackerTestPerson(10 + 6.0f * f, 20, 0.9f),
                      TrackerTestPerson(600 - 4.0f * f, 300 + 2.0f * f)});
    // Every fifth frame the first object is seen only with a low score.
    if (f % 5 == 4) frames.back()[0].score = 0.35f;
  }
  const auto reports = Run(frames);
  for (size_t f = 0; f < reports.size(); ++f) EXPECT_EQ(reports[f].ids, (TrackerIds{1, 2})) << f;
  // The filter has learnt the velocity: the reported box sits on the last detection.
  EXPECT_NEAR(last_[0].box()[0], 10 + 6.0f * 39, 2.0f);
  EXPECT_NEAR(last_[1].box()[1], 300 + 2.0f * 39, 2.0f);
}

TEST_F(ByteTrackerTest, DegenerateBoxesAreNotTracked) {
  const std::vector<PersonBox> degenerate = {TrackerTestBox(10, 10, 10, 50, 0.9f),
                                             TrackerTestBox(10, 10, 50, 10, 0.9f),
                                             TrackerTestBox(10, 10, 5, 50, 0.9f),
                                             TrackerTestBox(10, 10, 50, 5, 0.9f),
                                             TrackerTestBox(kTrackerTestNaN, 10, 50, 50, 0.9f),
                                             TrackerTestBox(10, 10, kTrackerTestInf, 50, 0.9f),
                                             TrackerTestBox(-kTrackerTestInf, 10, 50, 50, 0.9f),
                                             TrackerTestBox(10, 10, 50, kTrackerTestNaN, 0.9f),
                                             TrackerTestBox(-3e38f, 10, 3e38f, 50, 0.9f)};
  std::vector<PersonBox> frame = degenerate;
  frame.push_back(TrackerTestPerson(100, 100));
  const auto reports = Run({frame, frame});
  EXPECT_EQ(reports[0].ids, (TrackerIds{1}));
  EXPECT_EQ(reports[1].ids, (TrackerIds{1}));

  // No boxes at all is an ordinary frame: the track is lost.
  ByteTracker tracker(30, 30, 0.8f);
  EXPECT_EQ(tracker.Update(frame.data(), static_cast<uint32_t>(frame.size())).size(), 1u);
  EXPECT_TRUE(tracker.Update(nullptr, 5).empty());
  EXPECT_EQ(tracker.Update(&frame.back(), 1).size(), 1u);
  EXPECT_TRUE(tracker.Update(frame.data(), 0).empty());
}

TEST_F(ByteTrackerTest, TrackersOnTwoThreadsNeverShareAnId) {
  auto collect = [](std::vector<int32_t>* ids) {
    const std::vector<PersonBox> boxes = {TrackerTestPerson(0, 0), TrackerTestPerson(100, 0),
                                          TrackerTestPerson(200, 0)};
    for (int round = 0; round < 200; ++round) {
      ByteTracker tracker(30, 30, 0.8f);
      for (const TrackRecord& t : tracker.Update(boxes.data(), 3)) ids->push_back(t.track_id());
    }
  };
  std::vector<int32_t> first;
  std::vector<int32_t> second;
  std::thread other(collect, &second);
  collect(&first);
  other.join();
  std::set<int32_t> all(first.begin(), first.end());
  all.insert(second.begin(), second.end());
  EXPECT_EQ(all.size(), first.size() + second.size());
  EXPECT_EQ(first.size(), 600u);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
}

TEST_F(ByteTrackerTest, WildBoxesNeitherHangNorRepeatAnId) {
  // Values that overflow the filter, collapse the overlap or make it non-finite.
  const std::vector<float> coordinates = {
      0, 1, 5, 9.5f, 10, 1e-30f, -20, 1e6f, 1e30f, -1e30f, 3e38f, kTrackerTestNaN, kTrackerTestInf};
  const std::vector<float> scores = {0.9f, 0.55f, 0.3f, kTrackerTestNaN, -kTrackerTestInf, 1e30f};
  std::mt19937 random(31);
  auto pick = [&random](const std::vector<float>& values) {
    return values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(random)];
  };
  auto wild_box = [&] {
    const float x = pick(coordinates);
    const float y = pick(coordinates);
    return TrackerTestBox(x, y, x + std::abs(pick(coordinates)), y + std::abs(pick(coordinates)),
                          pick(scores));
  };
  // Boxes that come back frame after frame, so that tracks live, get lost and return.
  std::vector<PersonBox> recurring = {
      TrackerTestPerson(0, 0), TrackerTestPerson(10, 5), TrackerTestPerson(300, 300, 0.4f),
      TrackerTestPerson(1e6f, 1e6f), TrackerTestBox(0, 0, 1e30f, 1e30f, 0.9f)};
  for (int k = 0; k < 5; ++k) recurring.push_back(wild_box());
  ByteTracker tracker(30, 2, 0.8f);
  int reported = 0;
  for (int frame = 0; frame < 300; ++frame) {
    std::vector<PersonBox> boxes;
    for (const PersonBox& box : recurring) {
      if (std::uniform_int_distribution<int>(0, 3)(random) > 0) boxes.push_back(box);
    }
    const int count = std::uniform_int_distribution<int>(0, 6)(random);
    for (int k = 0; k < count; ++k) boxes.push_back(wild_box());
    std::shuffle(boxes.begin(), boxes.end(), random);
    std::set<int32_t> ids;
    for (const TrackRecord& t : tracker.Update(boxes.data(), static_cast<uint32_t>(boxes.size()))) {
      EXPECT_GT(t.track_id(), 0) << frame;
      EXPECT_TRUE(ids.insert(t.track_id()).second) << frame;
      ++reported;
    }
  }
  EXPECT_GT(reported, 300);
}

}  // namespace
