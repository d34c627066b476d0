/*
 * Checks how two face trackers hand out ids from one update to the next. Each test builds its own
 * tracker, feeds it lists of faces with a box and a feature, and compares the returned, new and
 * removed ids with literal values. The FaceMotionTracker2 tests go through RunUpdate with faces
 * made by TrackerFace, while the last test drives FaceMotionTracker directly on raw float arrays.
 * The order of updates within a test matters, because each one starts from the tracks the one
 * before left behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "FaceMotionTracker.h"
#include "FaceMotionTracker2.h"

namespace {

using Ids = std::vector<uint32_t>;

// Unit vectors along one axis each: equal axes compare at confidence 1, different ones at 0.5.
struct TrackerFace {
  TrackerFace(int axis, FR_Rectangle rect) : box(rect), feature(new FR_FaceFeature()) {
    std::memset(feature.get(), 0, sizeof(FR_FaceFeature));
    feature->size = sizeof(FR_FaceFeature);
    feature->featureType = 9;
    feature->featureSize = 8;
    feature->featureData[axis] = 1.0f;
  }
  FR_Rectangle box;
  // Shared ownership keeps the struct copyable, which a vector built from a braced list needs;
  // copies point at the same feature.
  std::shared_ptr<FR_FaceFeature> feature;
};

struct UpdateResult {
  int32_t rc = -100;
  Ids trackIds, newTrackIds, removedTrackIds;
};

UpdateResult RunUpdate(FaceMotionTracker2& tracker, const std::vector<TrackerFace>& faces,
                       float threshold = 0.6f) {
  // FaceInfo holds bare pointers into faces, so that vector must outlive the Update call. A braced
  // list at the call site lives until the full expression ends.
  std::vector<FaceMotionTracker2::FaceInfo> infos;
  for (const auto& face : faces) {
    FaceMotionTracker2::FaceInfo info;
    info.box = &face.box;
    info.feature = face.feature.get();
    infos.push_back(info);
  }
  UpdateResult result;
  result.removedTrackIds = {12345};  // replaced, never appended to
  result.rc = tracker.Update(threshold, infos, &result.trackIds, &result.newTrackIds,
                             &result.removedTrackIds);
  return result;
}

// Corners as left, top, right, bottom. The three boxes are disjoint, so a face in one has no
// overlap with a track in another.
const FR_Rectangle kLeftBox{0, 0, 100, 100};
const FR_Rectangle kRightBox{300, 0, 400, 100};
const FR_Rectangle kFarBox{1000, 1000, 1100, 1100};

// The channel fills the upper 16 bits of an id and the sequence the lower ones, so channel 3
// starts at 0x30001.
FaceMotionTracker2 MakeTracker(int16_t channel) {
  return FaceMotionTracker2(channel, std::vector<FR_FaceFeatureScheme>(1));
}

TEST(FaceMotionTrackerTest, IdsFollowFacesAcrossUpdates) {
  FaceMotionTracker2 tracker = MakeTracker(3);
  UpdateResult first = RunUpdate(tracker, {{0, kLeftBox}, {1, kRightBox}});
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(first.trackIds, (Ids{0x30001, 0x30002}));
  EXPECT_EQ(first.newTrackIds, (Ids{0x30001, 0x30002}));
  EXPECT_TRUE(first.removedTrackIds.empty());

  UpdateResult same = RunUpdate(tracker, {{0, kLeftBox}, {1, kRightBox}});
  EXPECT_EQ(same.trackIds, (Ids{0x30001, 0x30002}));
  EXPECT_TRUE(same.newTrackIds.empty());
  EXPECT_TRUE(same.removedTrackIds.empty());

  // A track that misses a single update is dropped at once, and the remaining face keeps its id
  // although its place in the list changed.
  UpdateResult one = RunUpdate(tracker, {{1, kRightBox}});
  EXPECT_EQ(one.trackIds, (Ids{0x30002}));
  EXPECT_TRUE(one.newTrackIds.empty());
  EXPECT_EQ(one.removedTrackIds, (Ids{0x30001}));

  UpdateResult none = RunUpdate(tracker, {});
  EXPECT_EQ(none.rc, 0);
  EXPECT_TRUE(none.trackIds.empty());
  EXPECT_TRUE(none.newTrackIds.empty());
  EXPECT_EQ(none.removedTrackIds, (Ids{0x30002}));
}

// Both tracks lie on axis 0, so their confidences tie and overlap decides, then the id. The box
// {50, 0, 350, 100} covers 50 x 100 of each track, 5000 both times; {100, 100, 300, 200} only
// meets their corners and scores 0.
TEST(FaceMotionTrackerTest, ChoiceRulesAndTies) {
  struct Case {
    const char* name;
    int faceAxis;
    FR_Rectangle faceBox;
    float threshold;
    uint32_t expectedId;
  };
  // Tracks 0x30001 (axis 0, left box) and 0x30002 (axis 0, right box).
  const Case cases[] = {
      {"equal confidence, no overlap: higher id", 0, kFarBox, 0.6f, 0x30002},
      {"equal positive overlap: lower id", 0, {50, 0, 350, 100}, 0.6f, 0x30001},
      {"overlap beats the confidence tie", 0, {0, 0, 150, 100}, 0.6f, 0x30001},
      {"touching boxes do not overlap", 0, {100, 100, 300, 200}, 0.6f, 0x30002},
      {"confidence equal to the threshold matches", 1, kLeftBox, 0.5f, 0x30001},
      {"confidence below the threshold starts a track", 1, kLeftBox, 0.51f, 0x30003},
  };
  for (const Case& c : cases) {
    FaceMotionTracker2 tracker = MakeTracker(3);
    // The two faces share an axis yet get separate ids, as a face is not matched to a track
    // started in the same update. A new tracker per case keeps the next id at 0x30003.
    ASSERT_EQ(RunUpdate(tracker, {{0, kLeftBox}, {0, kRightBox}}).trackIds,
              (Ids{0x30001, 0x30002}));
    UpdateResult result = RunUpdate(tracker, {{c.faceAxis, c.faceBox}}, c.threshold);
    EXPECT_EQ(result.trackIds, (Ids{c.expectedId})) << c.name;
  }
}

TEST(FaceMotionTrackerTest, OneTrackGoesToTheFirstFaceOnly) {
  FaceMotionTracker2 tracker = MakeTracker(3);
  RunUpdate(tracker, {{0, kLeftBox}});
  UpdateResult result = RunUpdate(tracker, {{0, kLeftBox}, {0, kLeftBox}});
  EXPECT_EQ(result.trackIds, (Ids{0x30001, 0x30002}));
  EXPECT_EQ(result.newTrackIds, (Ids{0x30002}));
}

TEST(FaceMotionTrackerTest, NegativeChannelAndOverlapScore) {
  FaceMotionTracker2 tracker = MakeTracker(-1);
  EXPECT_EQ(RunUpdate(tracker, {{0, kLeftBox}}).trackIds, (Ids{0xFFFF0001u}));
  EXPECT_EQ(FaceMotionTracker2::CalculateOverlappingScore({0, 0, 10, 10}, {5, 5, 20, 20}), 25);
  EXPECT_EQ(FaceMotionTracker2::CalculateOverlappingScore({0, 0, 10, 10}, {10, 0, 20, 10}), 0);
  // With negative coordinates the intersection runs from -15 to -10 on both axes, 5 x 5 = 25.
  EXPECT_EQ(FaceMotionTracker2::CalculateOverlappingScore({-20, -20, -10, -10}, {-15, -15, 0, 0}),
            25);
}

TEST(FaceMotionTrackerTest, ResetForgetsTracksAndKeepsNumbering) {
  FaceMotionTracker2 tracker = MakeTracker(3);
  RunUpdate(tracker, {{0, kLeftBox}, {1, kRightBox}});
  Ids held = {7};
  tracker.Reset(&held);
  EXPECT_EQ(held, (Ids{0x30001, 0x30002}));
  // A null output is accepted, here with no tracks left to report.
  tracker.Reset(nullptr);
  UpdateResult after = RunUpdate(tracker, {{0, kLeftBox}});
  EXPECT_EQ(after.trackIds, (Ids{0x30003}));
  EXPECT_TRUE(after.removedTrackIds.empty());
}

TEST(FaceMotionTrackerTest, SequenceWrapEndsHeldTracksWithoutDuplicateIds) {
  // Face A keeps 0x30001 throughout while a face on an alternating axis takes a fresh id every
  // update, until the sequence reaches its last value.
  FaceMotionTracker2 tracker = MakeTracker(3);
  // The second face gets 0x30002 + n on update n, so the loop ends at n = 32765. Its axis
  // alternates because a repeated one would match at confidence 1 and keep its id.
  for (int update = 0;; ++update) {
    UpdateResult result = RunUpdate(tracker, {{0, kLeftBox}, {1 + update % 2, kFarBox}});
    ASSERT_EQ(result.trackIds[0], 0x30001u);
    if (result.trackIds[1] == 0x37FFFu) break;
  }
  // Taken before the wrap, so both cases below start from the same state.
  FaceMotionTracker2 copy = tracker;

  // The wrap reports the held tracks as removed, even 0x30001, which face A goes on using: that id
  // is in both lists but not among the new ones.
  UpdateResult wrapped = RunUpdate(tracker, {{0, kLeftBox}, {3, kFarBox}});
  EXPECT_EQ(wrapped.removedTrackIds, (Ids{0x30001, 0x37FFF}));
  EXPECT_EQ(wrapped.trackIds, (Ids{0x30001, 0x30002}));  // sequence 1 is still in use
  EXPECT_EQ(wrapped.newTrackIds, (Ids{0x30002}));

  // Without face A, sequence 1 is free and the new face takes it.
  UpdateResult fresh = RunUpdate(copy, {{4, kFarBox}});
  EXPECT_EQ(fresh.removedTrackIds, (Ids{0x30001, 0x37FFF}));
  EXPECT_EQ(fresh.trackIds, (Ids{0x30001}));
}

TEST(FaceMotionTrackerTest, DistanceVariantPrefersSmallDistances) {
  FaceMotionTracker tracker(2);
  const float near[2] = {1.0f, 0.0f};
  const float far[2] = {0.0f, 1.0f};  // squared distance 2 from near
  FaceMotionTracker::Rectangle left{0, 0, 10, 10};
  FaceMotionTracker::Rectangle right{50, 0, 60, 10};
  FaceMotionTracker::Rectangle away{500, 0, 510, 10};
  // Stores the addresses of its arguments, so the boxes and arrays are named locals that outlive
  // each Update.
  auto face = [](const FaceMotionTracker::Rectangle& box, const float* values) {
    FaceMotionTracker::FaceInfo info;
    info.box = &box;
    info.featureLength = 2;
    info.feature = values;
    return info;
  };
  Ids ids, created, removed;
  ASSERT_EQ(tracker.Update(1.0f, {face(left, near), face(right, near)}, &ids, &created, &removed),
            0);
  EXPECT_EQ(ids, (Ids{0x20001, 0x20002}));
  ASSERT_EQ(tracker.Update(1.0f, {face(away, near)}, &ids, &created, &removed), 0);
  EXPECT_EQ(ids, (Ids{0x20002}));  // equal distance: higher id
  EXPECT_EQ(removed, (Ids{0x20001}));
  ASSERT_EQ(tracker.Update(2.0f, {face(away, far)}, &ids, &created, &removed), 0);
  EXPECT_EQ(ids, (Ids{0x20002}));  // distance equal to the threshold matches
  // A new id is expected because a matched track keeps its first feature: it still holds near, at
  // distance 2 > 1.5. Had the last match stored far, the distance would be 0.
  ASSERT_EQ(tracker.Update(1.5f, {face(away, far)}, &ids, &created, &removed), 0);
  EXPECT_EQ(ids, (Ids{0x20003}));
}

}  // namespace
