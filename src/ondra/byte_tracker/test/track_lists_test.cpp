/*
 * Exercises the overlap matrix and the list operations on small hand-made tracks whose ids, ages
 * and boxes decide the outcome. TrackAt makes an activated track with a chosen start and last
 * frame, and IdsOf reduces a result to its ids, so that membership and order are compared
 * together. Box corners are inclusive pixels, so a box from 0 to 99 is 100 wide and the overlaps
 * come out as simple fractions.
 */
#include "ondra/byte_tracker/track_lists.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using HVF::TrackCornerBox;
using HVF::TrackRecord;

TEST(TrackListsTest, IouMatrixCountsEdgePixels) {
  const std::vector<TrackCornerBox> a = {{0, 0, 9, 9}, {0, 0, 9, 9}};
  const std::vector<TrackCornerBox> b = {
      {0, 0, 9, 9}, {10, 0, 19, 9}, {5, 0, 14, 9}, {9, 9, 20, 20}};
  const HVF::CostMatrix iou = HVF::IouMatrix(a, b);
  ASSERT_EQ(iou.size(), 2u);
  ASSERT_EQ(iou[0].size(), 4u);
  EXPECT_EQ(iou[0][0], 1.0f);
  EXPECT_EQ(iou[0][1], 0.0f);                          // overlap width 9 - 10 + 1 = 0
  EXPECT_FLOAT_EQ(iou[0][2], 50.0f / 150);             // 5 x 10 of 10 x 10 each
  EXPECT_FLOAT_EQ(iou[0][3], 1.0f / (100 + 144 - 1));  // one shared pixel
  EXPECT_EQ(iou[1], iou[0]);

  EXPECT_TRUE(HVF::IouMatrix({}, b).empty());
  EXPECT_TRUE(HVF::IouMatrix(a, {}).empty());
}

// A track with a fresh id, started in `start` and last updated in `last`.
TrackRecord TrackAt(const TrackCornerBox& corners, int32_t start, int32_t last) {
  TrackRecord record(HVF::CornerToBox(corners), 0.9f);
  record.Activate(HVF::TrackKalmanFilter(), start);
  if (last != start) record.UpdateFromDetection(record, last);
  return record;
}

std::vector<int32_t> IdsOf(const std::vector<TrackRecord>& records) {
  std::vector<int32_t> ids;
  for (const TrackRecord& record : records) ids.push_back(record.track_id());
  return ids;
}

TEST(TrackListsTest, JoinKeepsTheFirstListWholeAndAddsNewIdsOnce) {
  const TrackRecord t1 = TrackAt({0, 0, 10, 10}, 1, 1);
  const TrackRecord t2 = TrackAt({0, 0, 10, 10}, 1, 1);
  const TrackRecord t3 = TrackAt({0, 0, 10, 10}, 1, 1);
  // The repeated t2 of the first list stays, while the repeated t3 of the second is taken once and
  // its t1 and t2 not at all.
  const std::vector<TrackRecord> joined = HVF::JoinTracks({t2, t2, t1}, {t3, t1, t3, t2});
  EXPECT_EQ(IdsOf(joined),
            (std::vector<int32_t>{t2.track_id(), t2.track_id(), t1.track_id(), t3.track_id()}));

  std::vector<TrackRecord> stored = {t3, t1};
  std::vector<TrackRecord> first = {t2};
  // The pointer form copies no records: the addresses show that the results refer into `first` and
  // `stored` themselves, which therefore have to outlive `refs`.
  const std::vector<TrackRecord*> refs = HVF::JoinTracks({&first[0]}, &stored);
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0], &first[0]);
  EXPECT_EQ(refs[1], &stored[0]);
  EXPECT_EQ(refs[2], &stored[1]);
}

TEST(TrackListsTest, SubtractGivesAscendingIdsAndTheFirstOfEqualIds) {
  const TrackRecord t1 = TrackAt({0, 0, 10, 10}, 1, 1);
  const TrackRecord t2 = TrackAt({0, 0, 10, 10}, 1, 1);
  const TrackRecord t3 = TrackAt({0, 0, 10, 10}, 1, 1);
  const TrackRecord t4 = TrackAt({0, 0, 10, 10}, 1, 1);
  // Shares its id with t3 but was last updated in frame 9, so LastFrame tells which of the two
  // survived.
  TrackRecord t3_later = t3;
  t3_later.UpdateFromDetection(t3, 9);
  const std::vector<TrackRecord> rest = HVF::SubtractTracks({t4, t3, t2, t1, t3_later}, {t2});
  // The input runs from t4 down to t1, so this order can only come from sorting by id.
  EXPECT_EQ(IdsOf(rest), (std::vector<int32_t>{t1.track_id(), t3.track_id(), t4.track_id()}));
  EXPECT_EQ(rest[1].LastFrame(), 1);
  EXPECT_TRUE(HVF::SubtractTracks({}, {t1}).empty());
}

TEST(TrackListsTest, RemoveDuplicatesDropsTheYoungerAndOnEqualAgesTheFirstList) {
  struct Case {
    const char* name;
    int32_t a_start, a_last, b_start, b_last;
    bool a_kept, b_kept;
  };
  // The ages, last - start, are 2 against 2, 5 against 1, and 1 against 5. In the first case the
  // frames differ although the ages agree, which shows that only the difference counts.
  const Case cases[] = {
      {"equal ages", 3, 5, 1, 3, false, true},
      {"first list older", 1, 6, 4, 5, true, false},
      {"second list older", 4, 5, 1, 6, false, true},
  };
  for (const Case& c : cases) {
    const TrackRecord far = TrackAt({500, 500, 540, 580}, 1, 1);
    const TrackRecord a = TrackAt({100, 100, 140, 180}, c.a_start, c.a_last);
    const TrackRecord b = TrackAt({100, 100, 140, 180}, c.b_start, c.b_last);
    std::vector<TrackRecord> a_kept;
    std::vector<TrackRecord> b_kept;
    HVF::RemoveDuplicateTracks({far, a}, {b, far}, &a_kept, &b_kept);
    // `far` meets itself too: equal ages drop it from the first list.
    EXPECT_EQ(IdsOf(a_kept), c.a_kept ? std::vector<int32_t>{a.track_id()} : std::vector<int32_t>{})
        << c.name;
    EXPECT_EQ(IdsOf(b_kept), c.b_kept ? (std::vector<int32_t>{b.track_id(), far.track_id()})
                                      : std::vector<int32_t>{far.track_id()})
        << c.name;
  }
}

TEST(TrackListsTest, RemoveDuplicatesNeedsAnOverlapOfAboutEightyFivePercent) {
  // Boxes of 100 x 100 and 100 x h pixels (+1 convention) overlap by h / 100.
  struct Case {
    float bottom;
    bool duplicate;
  };
  // At 85 % the float distance 1 - 0.85f is a little below 0.15 in double precision.
  const Case cases[] = {{83, false}, {84, true}, {85, true}};
  for (const Case& c : cases) {
    const TrackRecord a = TrackAt({0, 0, 99, 99}, 1, 1);
    const TrackRecord b = TrackAt({0, 0, 99, c.bottom}, 1, 1);
    std::vector<TrackRecord> a_kept;
    std::vector<TrackRecord> b_kept;
    HVF::RemoveDuplicateTracks({a}, {b}, &a_kept, &b_kept);
    // Both tracks have age 0, so a duplicate costs `a` its place and `b` stays in each case. A
    // bottom of 83 means 84 rows and a distance of about 0.16, just too far; 84 means 85 rows and
    // a drop.
    EXPECT_EQ(a_kept.size(), c.duplicate ? 0u : 1u) << c.bottom;
    EXPECT_EQ(b_kept.size(), 1u) << c.bottom;
  }
}

}  // namespace
