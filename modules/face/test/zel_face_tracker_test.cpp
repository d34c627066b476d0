/*
 * Feeds hand-made face detections to ZelFaceTracker frame by frame and checks which tracks they
 * join and what the tracker reports about them. Most tests go through Step, which wraps Process
 * with a fixed frame size and a timestamp chosen by the test, so time passes only as the test
 * says. Tracks are then read from the output, through GetTracklet or from the tracker's two maps,
 * one for faces with a record and one for bare boxes. On top of matching and expiry, the tests
 * follow the state a track gathers: voted identity, anti-spoofing counts, access token, stationary
 * flag and pivot face. IDs come from one counter shared by the whole process, so expectations are
 * relative to its value at the start of a test.
 */
#include "zel_face_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "access_token_tag.h"
#include "tracker_test_util.h"

namespace {

using qoral::kovis::FASState;
using qoral::kovis::g_TrackerID;
using qoral::kovis::kInvalidSubjectId;
using qoral::kovis::NextTrackerID;
using qoral::kovis::ZelFaceTracker;
using qoral::kovis::ZelFaceTracklet;
using qoral::kovis::ZelObject;
using qoral::kovis::ZelObjectType;
using tracker_test::Axis;
using tracker_test::BoxFace;
using tracker_test::Face;
using tracker_test::LogCapture;
using tracker_test::Near;
using tracker_test::Person;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// The two boxes are 200 pixels apart, so neither overlaps the other; kLeft shifted by 300 is
// exactly kRight.
const cv::Rect2f kLeft(100, 100, 100, 100);
const cv::Rect2f kRight(400, 100, 100, 100);

cv::Rect2f Shifted(const cv::Rect2f& box, float dx, float dy = 0.f) {
  return {box.x + dx, box.y + dy, box.width, box.height};
}

// Switches the person filter off, so that faces can be tracked without any person in the frame.
// Tests of the filter turn it on again or create their own tracker.
class TrackerTest : public ::testing::Test {
 protected:
  TrackerTest() { tracker.filterPersonLinked = false; }

  std::vector<ZelObject> Step(const std::vector<ZelObject>& faces, uint64_t timestamp,
                              const std::vector<ZelObject>& objects = {}) {
    // Starts with a stale entry, so a Process that appended would make the size checks fail.
    std::vector<ZelObject> out{ZelObject()};  // replaced, never appended to
    EXPECT_EQ(tracker.Process(faces, objects, kWidth, kHeight, timestamp, out), 0);
    return out;
  }

  // The ID the tracker hands out for the n-th new face from now (1-based).
  int32_t NewId(int n) const { return base + n; }

  static std::vector<int32_t> Ids(const std::vector<ZelObject>& out) {
    std::vector<int32_t> ids;
    for (const ZelObject& face : out) ids.push_back(face.objectId);
    return ids;
  }

  ZelFaceTracker tracker;
  // Read when the fixture is built, before the test creates a track. Earlier tests in the same
  // process have already used up IDs, so fixed numbers would depend on test order.
  const int32_t base = g_TrackerID.load();
};

// A track needs a second match before it is reported, which keeps single false detections out of
// the output. The creating frame counts as a hit, so three frames give a hitCount of 3.
TEST_F(TrackerTest, NewFacesAreOutputFromTheirSecondFrameOn) {
  const std::vector<ZelObject> first{Face(kLeft, Axis(0)), Face(kRight, Axis(1))};
  EXPECT_TRUE(Step(first, 1000).empty());
  ASSERT_EQ(tracker.featureTracklets.size(), 2u);
  EXPECT_EQ(tracker.featureTracklets.begin()->first, NewId(1));

  // The faces come in the opposite order on purpose: the output is sorted by track ID and not by
  // the order of the input.
  const std::vector<ZelObject> second{Face(Shifted(kRight, 4), Axis(1)),
                                      Face(Shifted(kLeft, -3), Axis(0))};
  const auto out = Step(second, 1100);
  ASSERT_EQ(Ids(out), (std::vector<int32_t>{NewId(1), NewId(2)}));
  EXPECT_EQ(out[0].box, Shifted(kLeft, -3));
  EXPECT_EQ(out[1].box, Shifted(kRight, 4));
  EXPECT_FALSE(out[0].lost);
  // The caller's detections keep their own fields.
  EXPECT_EQ(second[0].objectId, 0);
  EXPECT_EQ(second[1].objectId, 0);

  EXPECT_EQ(Ids(Step({Face(kLeft, Axis(0))}, 1200)), (std::vector<int32_t>{NewId(1)}));
  // A track that misses a frame leaves the output but stays in the map, marked lost, so that it
  // can be picked up again.
  EXPECT_TRUE(tracker.featureTracklets.at(NewId(2)).lost);
  EXPECT_EQ(tracker.GetTracklet(NewId(1))->hitCount, 3u);
}

// The embedding outweighs the position: a different face exactly on the old box loses to the
// matching one 300 pixels away.
TEST_F(TrackerTest, IdsFollowTheEmbeddingsWhenFacesSwapPlaces) {
  Step({Face(kLeft, Axis(0)), Face(kRight, Axis(1))}, 0);
  const auto out = Step({Face(kLeft, Axis(1)), Face(kRight, Axis(0))}, 40);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].objectId, NewId(1));
  EXPECT_EQ(out[0].box, kRight);
  EXPECT_EQ(out[1].objectId, NewId(2));
  EXPECT_EQ(out[1].box, kLeft);
}

// One track takes one face. The similarities are 1.4 for the near face and 1.9 for the distant
// one, so the better embedding wins although the other overlaps the track.
TEST_F(TrackerTest, TheMoreSimilarOfTwoCompetingFacesKeepsTheTrack) {
  Step({Face(kLeft, Axis(0))}, 0);
  const auto out =
      Step({Face(Shifted(kLeft, 5), Near(0, 0.4f)), Face(Shifted(kLeft, 300), Near(0, 0.9f))}, 40);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].objectId, NewId(1));
  EXPECT_EQ(out[0].box, Shifted(kLeft, 300));
  EXPECT_NE(tracker.GetTracklet(NewId(2)), nullptr);  // the other face starts its own
}

struct ContinuationCase {
  const char* name;
  float cosine;  // similarity is 1 + cosine
  float dx;
  // Milliseconds between the frame that creates the track and the second one.
  uint64_t dt;
  bool continued;
};

// Lets GoogleTest print the case by its name in failure messages instead of as raw bytes.
void PrintTo(const ContinuationCase& tc, std::ostream* os) { *os << tc.name; }

class TrackerContinuationTest : public TrackerTest,
                                public ::testing::WithParamInterface<ContinuationCase> {};

// The similarity needed grows as the position gets less convincing. The cases bracket each limit:
// between 1.18 and 1.2 for a near box, between 1.2 and 1.25 for one that is only covered, and
// between 1.25 and 1.32 for one far away. The near rule also ends with time, holding at 2999 ms
// but not at 3000.
TEST_P(TrackerContinuationTest, SecondDetectionJoinsTheTrackOnlyWhenCloseAndSimilar) {
  const ContinuationCase& tc = GetParam();
  Step({Face(kLeft, Axis(0))}, 10000);
  const auto out = Step({Face(Shifted(kLeft, tc.dx), Near(0, tc.cosine))}, 10000 + tc.dt);
  if (tc.continued) {
    EXPECT_EQ(Ids(out), (std::vector<int32_t>{NewId(1)}));
  } else {
    // An unmatched face is at its first sighting again, so nothing is output and the new track
    // shows only in the tracker.
    EXPECT_TRUE(out.empty());
    EXPECT_NE(tracker.GetTracklet(NewId(2)), nullptr) << "the detection starts a new track";
  }
}

// A shift of 10 keeps IoU >= 0.5; 50 leaves only the enlarged-box cover; 300
// is far away.
INSTANTIATE_TEST_SUITE_P(
    Windows, TrackerContinuationTest,
    ::testing::Values(ContinuationCase{"NearAndSimilar", 0.2f, 10, 100, true},
                      ContinuationCase{"NearAtLastMillisecond", 0.2f, 10, 2999, true},
                      ContinuationCase{"NearWindowOver", 0.2f, 10, 3000, false},
                      ContinuationCase{"NearButBelowThreshold", 0.18f, 10, 100, false},
                      ContinuationCase{"CoveredNeedsMoreSimilarity", 0.2f, 50, 100, false},
                      ContinuationCase{"CoveredAndSimilar", 0.25f, 50, 100, true},
                      ContinuationCase{"FarAndFairlySimilar", 0.25f, 300, 100, false},
                      ContinuationCase{"FarButVerySimilar", 0.32f, 300, 100, true},
                      ContinuationCase{"OppositeEmbedding", -1.f, 0, 100, false}),
    [](const testing::TestParamInfo<ContinuationCase>& info) { return info.param.name; });

TEST_F(TrackerTest, AFaceThatLeavesAndReturnsWithinTwentySecondsKeepsItsId) {
  // Builds a new face for every frame. Copies of a ZelObject share their faceInfo, and the tracker
  // writes its results into it, so a reused face would carry old results along.
  const auto a = [] { return Face(kLeft, Axis(0)); };
  const auto b = [] { return Face(kRight, Axis(1)); };
  Step({a(), b()}, 0);
  ASSERT_EQ(Step({a(), b()}, 100).size(), 2u);
  // The last of these frames is at 14200. When the left face returns at 16000, its last match at
  // 100 is 15900 ms ago, within the limit of 20000.
  for (uint64_t t = 200; t <= 15000; t += 1000) {
    EXPECT_EQ(Ids(Step({b()}, t)), (std::vector<int32_t>{NewId(2)})) << t;
  }
  EXPECT_EQ(Ids(Step({a(), b()}, 16000)), (std::vector<int32_t>{NewId(1), NewId(2)}));
}

// The limit is inclusive and runs from the last match, not from the creation: 100 to 20100 is
// exactly 20000 ms and keeps the ID, 20100 to 40101 is one more and ends the track.
TEST_F(TrackerTest, AFaceGoneForMoreThanTwentySecondsGetsANewId) {
  Step({Face(kLeft, Axis(0))}, 0);
  Step({Face(kLeft, Axis(0))}, 100);
  EXPECT_EQ(Step({Face(kLeft, Axis(0))}, 20100).size(), 1u);  // exactly 20000 ms: kept
  EXPECT_TRUE(Step({Face(kLeft, Axis(0))}, 40101).empty());
  EXPECT_EQ(tracker.GetTracklet(NewId(1)), nullptr);
  EXPECT_EQ(Ids(Step({Face(kLeft, Axis(0))}, 40200)), (std::vector<int32_t>{NewId(2)}));
}

// A track with a single sighting lives only for stationaryTimeMs instead of the twenty seconds.
// The left face is seen at 100, so it is still there at 2100 and gone at 2101. The right face is
// matched in every frame and keeps the first ID throughout.
TEST_F(TrackerTest, AFaceSeenOnceIsDroppedAfterTheStationaryTime) {
  tracker.stationaryTimeMs = 2000;
  Step({Face(kRight, Axis(1))}, 0);
  Step({Face(kRight, Axis(1)), Face(kLeft, Axis(0))}, 100);  // the left face is new
  Step({Face(kRight, Axis(1))}, 2100);                       // 2000 ms: kept
  EXPECT_NE(tracker.GetTracklet(NewId(2)), nullptr);
  Step({Face(kRight, Axis(1))}, 2101);
  EXPECT_EQ(tracker.GetTracklet(NewId(2)), nullptr);
  Step({Face(kRight, Axis(1)), Face(kLeft, Axis(0))}, 2200);
  EXPECT_NE(tracker.GetTracklet(NewId(3)), nullptr);
}

struct TimestampCase {
  const char* name;
  uint64_t third;  // stamp of the third frame after frames at 5000 and 5100
  bool sameId;
};

void PrintTo(const TimestampCase& tc, std::ostream* os) { *os << tc.name; }

class TrackerTimestampTest : public TrackerTest,
                             public ::testing::WithParamInterface<TimestampCase> {};

// The last match is at 5100, so 25100 is the latest stamp that keeps the ID. At 5099 the unsigned
// difference wraps round to a huge value and the track expires at once.
TEST_P(TrackerTimestampTest, OnlyTheLastMatchTimeDecidesExpiry) {
  const TimestampCase& tc = GetParam();
  Step({Face(kLeft, Axis(0))}, 5000);
  Step({Face(kLeft, Axis(0))}, 5100);
  const auto out = Step({Face(kLeft, Axis(0))}, tc.third);
  if (tc.sameId) {
    EXPECT_EQ(Ids(out), (std::vector<int32_t>{NewId(1)}));
  } else {
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(tracker.GetTracklet(NewId(1)), nullptr);
    EXPECT_NE(tracker.GetTracklet(NewId(2)), nullptr);
  }
}

// Differences are unsigned: a frame stamped before the last match reads as a
// very long gap, so the old tracks expire.
INSTANTIATE_TEST_SUITE_P(Stamps, TrackerTimestampTest,
                         ::testing::Values(TimestampCase{"RepeatedStamp", 5100, true},
                                           TimestampCase{"SmallJump", 9000, true},
                                           TimestampCase{"JumpToTheLimit", 25100, true},
                                           TimestampCase{"JumpPastTheLimit", 25101, false},
                                           TimestampCase{"BackByOneMillisecond", 5099, false},
                                           TimestampCase{"BackToZero", 0, false}),
                         [](const testing::TestParamInfo<TimestampCase>& info) {
                           return info.param.name;
                         });

TEST_F(TrackerTest, FacesWithoutRecordsOnlyContinueThroughTheSamePerson) {
  // Unlinked box faces never reach the similarity needed: each frame starts a
  // new box tracklet, and those seen once are dropped after the stationary time.
  tracker.stationaryTimeMs = 2000;
  // The frames run from 0 to 5000. At the end the tracks started at 3000, 3500, 4000, 4500 and
  // 5000 are at most 2000 ms old, which leaves five.
  for (uint64_t t = 0; t <= 5000; t += 500) EXPECT_TRUE(Step({BoxFace(kLeft)}, t).empty());
  EXPECT_EQ(tracker.boxTracklets.size(), 5u);
  EXPECT_TRUE(tracker.featureTracklets.empty());

  const ZelObject person = Person({80, 60, 140, 500}, 77);
  // A separate tracker, so that the person filter keeps its default setting and the box tracks
  // above cannot interfere.
  ZelFaceTracker linkedTracker;
  std::vector<ZelObject> out;
  linkedTracker.Process({BoxFace(kLeft)}, {person}, kWidth, kHeight, 0, out);
  EXPECT_TRUE(out.empty());
  // A shift of 40 leaves an IoU of only 60 / 140, about 0.43. The track continues because both
  // boxes belong to person 77.
  linkedTracker.Process({BoxFace(Shifted(kLeft, 40))}, {person}, kWidth, kHeight, 40, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].parentId, 77);
  EXPECT_EQ(out[0].parentType, ZelObjectType::kPerson);
  EXPECT_EQ(out[0].objectId, linkedTracker.boxTracklets.begin()->first);
}

TEST_F(TrackerTest, OutputListsFacesWithRecordsBeforeBoxFaces) {
  const ZelObject person1 = Person({80, 60, 140, 500}, 5);
  const ZelObject person2 = Person({380, 60, 140, 500}, 6);
  // The box face comes first in the input, so the order of the output cannot be a copy of it. Each
  // face lies within its own person, which is what lets the box face continue in the second frame.
  const auto faces = [] { return std::vector<ZelObject>{BoxFace(kLeft), Face(kRight, Axis(2))}; };
  Step(faces(), 0, {person1, person2});
  const auto out = Step(faces(), 40, {person1, person2});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].faceInfo);
  EXPECT_FALSE(out[1].faceInfo);
}

TEST_F(TrackerTest, WithPersonFilterOnlyFacesInsideAnUnambiguousPersonAreTracked) {
  tracker.filterPersonLinked = true;
  const std::vector<ZelObject> face{Face(kLeft, Axis(0))};
  // Two frames are used because a face is not output in its first frame anyway; one empty result
  // would prove nothing.
  Step(face, 0);
  EXPECT_TRUE(Step(face, 40).empty());
  EXPECT_TRUE(tracker.featureTracklets.empty()) << "no persons: nothing is tracked";

  // Persons 1 and 2 overlap each other; person 3 overlaps both, but they are
  // already marked as a pair, so person 3 stays usable.
  const std::vector<ZelObject> persons{Person({60, 60, 180, 400}, 1), Person({90, 60, 180, 400}, 2),
                                       Person({200, 60, 180, 400}, 3)};
  // The left face spans x from 100 to 200 and lies inside both person 1 (60 to 240) and person 2
  // (90 to 270), so it is dropped. The other spans 300 to 380 and lies only inside person 3 (200
  // to 380).
  Step({Face(kLeft, Axis(0)), Face({300, 100, 80, 80}, Axis(1))}, 100, persons);
  const auto out = Step({Face(kLeft, Axis(0)), Face({300, 100, 80, 80}, Axis(1))}, 140, persons);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].parentId, 3);
  EXPECT_EQ(out[0].box, cv::Rect2f(300, 100, 80, 80));
}

// Without the filter a face is judged by the parent type it arrives with: vehicles and animals
// rule it out, a package does not.
TEST_F(TrackerTest, WithoutPersonFilterFacesOfVehiclesAndAnimalsAreDropped) {
  std::vector<ZelObject> faces{Face(kLeft, Axis(0)), Face(kRight, Axis(1)),
                               Face({250, 300, 60, 60}, Axis(2))};
  faces[0].parentType = ZelObjectType::kVehicle;
  faces[1].parentType = ZelObjectType::kAnimal;
  faces[2].parentType = ZelObjectType::kPackage;
  Step(faces, 0);
  ASSERT_EQ(tracker.featureTracklets.size(), 1u);
  EXPECT_EQ(tracker.featureTracklets.begin()->second.latest.box, faces[2].box);
}

struct AssociationCase {
  const char* name;
  cv::Rect2f face;
  ZelObjectType objectType;
  float expected;
};

void PrintTo(const AssociationCase& tc, std::ostream* os) { *os << tc.name; }

class FaceToObjectScoreTest : public ::testing::TestWithParam<AssociationCase> {};

// A full score of 1 is made up of 0.5 for overlap, 0.3 for position and 0.2 for size. A face half
// outside the object keeps half of the overlap part: 0.25 + 0.3 + 0.2 = 0.75. Some cases give 0
// outright: too little overlap, an empty face, or a face centred below the middle of a person. For
// another type of object the low centre costs only the 0.3. A centre exactly at the middle still
// counts as high enough.
TEST_P(FaceToObjectScoreTest, WeighsOverlapPositionAndSize) {
  const AssociationCase& tc = GetParam();
  ZelObject object = Person({0, 0, 100, 400}, 9);
  object.type = tc.objectType;
  const ZelFaceTracker tracker;
  EXPECT_NEAR(tracker.ComputeFaceToObjectBoxAssociationScore(object, BoxFace(tc.face)), tc.expected,
              1e-5);
}

// The object is (0, 0, 100, 400): centre y 200.
INSTANTIATE_TEST_SUITE_P(
    Scores, FaceToObjectScoreTest,
    ::testing::Values(
        AssociationCase{"InsideUpperPart", {30, 20, 40, 40}, ZelObjectType::kPerson, 1.f},
        AssociationCase{"HalfOutside", {80, 20, 40, 40}, ZelObjectType::kPerson, 0.75f},
        AssociationCase{"TenthOverlapIsNotEnough", {96, 20, 40, 40}, ZelObjectType::kPerson, 0.f},
        AssociationCase{"CentreAtTheObjectCentre", {30, 180, 40, 40}, ZelObjectType::kPerson, 1.f},
        AssociationCase{"BelowPersonCentre", {30, 300, 40, 40}, ZelObjectType::kPerson, 0.f},
        AssociationCase{"BelowOtherObjectCentre", {30, 300, 40, 40}, ZelObjectType::kVehicle, 0.7f},
        AssociationCase{"FaceTooLarge", {0, 0, 100, 200}, ZelObjectType::kPerson, 0.8f},
        AssociationCase{"FaceTooSmall",
                        {30, 20, 8, 8},
                        ZelObjectType::kPerson,
                        0.8f + 0.2f * (1.f - 0.13f / 0.15f)},
        AssociationCase{"EmptyFace", {30, 20, 0, 40}, ZelObjectType::kPerson, 0.f}),
    [](const testing::TestParamInfo<AssociationCase>& info) { return info.param.name; });

// A database match is shown only after it has been repeated, and until then the tracker clears the
// subject fields that the detection brought along.
TEST_F(TrackerTest, IdentityIsVotedOverRepeatedDatabaseMatches) {
  const auto matchedFace = [](uint32_t subject, const char* name, float similarity) {
    ZelObject face = Face(kLeft, Axis(0));
    face.faceInfo->subjectId = subject;
    face.faceInfo->subjectName = name;
    face.faceInfo->similarity = similarity;
    return face;
  };
  Step({matchedFace(7, "alice", 1.5f)}, 0);  // creating frame: not counted
  auto out = Step({matchedFace(7, "alice", 1.5f)}, 100);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].faceInfo->subjectId, kInvalidSubjectId) << "one match is not enough";
  EXPECT_EQ(out[0].faceInfo->subjectName, "");
  EXPECT_EQ(out[0].faceInfo->similarity, 0.f);

  out = Step({matchedFace(7, "alice", 1.3f)}, 200);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].faceInfo->subjectId, 7u);
  EXPECT_EQ(out[0].faceInfo->subjectName, "alice");
  // The mean of the two counted matches, (1.5 + 1.3) / 2. Had the creating frame been included, it
  // would be about 1.43.
  EXPECT_FLOAT_EQ(out[0].faceInfo->similarity, 1.4f);

  // A frame without a match keeps the voted identity.
  out = Step({Face(kLeft, Axis(0))}, 300);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].faceInfo->subjectName, "alice");
  const ZelFaceTracklet* tracklet = tracker.GetTracklet(NewId(1));
  ASSERT_NE(tracklet, nullptr);
  EXPECT_EQ(tracklet->finalSubjectId, 7);
  // The pivot carries the voted identity too, not just the latest face.
  EXPECT_EQ(tracklet->pivot.faceInfo->subjectName, "alice");
}

// The time runs from the first match that finds the box in place, here the one at 1000. At 6000
// exactly 5000 ms have passed, which is not yet enough; at 6001 it is. The move at 8000 clears the
// flag, and the frame at 14000 only starts the count again, although the box has not moved for
// 6000 ms.
TEST_F(TrackerTest, StationaryFlagFollowsHowLongTheBoxStaysInPlace) {
  tracker.stationaryTimeMs = 5000;
  const std::vector<std::pair<uint64_t, cv::Rect2f>> frames{
      {0, kLeft},
      {1000, kLeft},
      {6000, kLeft},
      {6001, kLeft},
      {7000, Shifted(kLeft, 1)},   // IoU stays >= 0.9
      {8000, Shifted(kLeft, 30)},  // moved
      {14000, Shifted(kLeft, 30)}};
  // One entry fewer than frames, because the creating frame has no output; hence the index i - 1
  // below.
  const std::vector<bool> expected{false, false, true, true, false, false};
  Step({Face(frames[0].second, Axis(0))}, frames[0].first);
  for (size_t i = 1; i < frames.size(); ++i) {
    const auto out = Step({Face(frames[i].second, Axis(0))}, frames[i].first);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].stationary, expected[i - 1]) << "frame at " << frames[i].first;
  }
}

struct FasCase {
  const char* name;
  // Upper bound on the scored frames that the two counts cover together.
  int32_t window;
  // Number of scored frames needed before the state leaves kUndecided.
  uint32_t minCount;
  std::vector<float> scores;   // one per frame after the creating one; -1: not scored
  std::vector<uint64_t> gaps;  // milliseconds before each of those frames
  FASState state;
  int32_t spoofCount;
  int32_t bonafideCount;
};

void PrintTo(const FasCase& tc, std::ostream* os) { *os << tc.name; }

class TrackerFasTest : public TrackerTest, public ::testing::WithParamInterface<FasCase> {};

// Each scored frame adds to one of two counts, and the state follows from them. A score above the
// threshold counts as spoof, one equal to it as live. The creating frame adds nothing. Four live
// frames of five reach the share of 0.8 that is needed; three of four give 0.75 and decide for
// spoof.
TEST_P(TrackerFasTest, CountsDecideTheAntiSpoofingState) {
  const FasCase& tc = GetParam();
  tracker.fasWindow = tc.window;
  tracker.fasMinCount = tc.minCount;
  tracker.spoofThreshold = 0.5f;
  uint64_t t = 1000;
  Step({Face(kLeft, Axis(0))}, t);
  ZelObject last;
  for (size_t i = 0; i < tc.scores.size(); ++i) {
    // An empty list of gaps means a steady 100 ms between frames.
    t += tc.gaps.empty() ? 100 : tc.gaps[i];
    last = Face(kLeft, Axis(0));
    last.faceInfo->spoofScore = tc.scores[i];
    Step({last}, t);
  }
  const ZelFaceTracklet& tracklet = *tracker.GetTracklet(NewId(1));
  // The tracker received only a copy of this face, but the copy shares its faceInfo, so the
  // verdict can be read here.
  EXPECT_EQ(last.faceInfo->fasFlag, tc.state);
  EXPECT_EQ(tracklet.spoofCount, tc.spoofCount);
  EXPECT_EQ(tracklet.bonafideCount, tc.bonafideCount);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, TrackerFasTest,
    ::testing::Values(
        FasCase{"TwoLiveFramesDecideBonafide", 10, 2, {0, 0}, {}, FASState::kBonafide, 0, 2},
        FasCase{"OneFrameIsUndecided", 10, 2, {0}, {}, FASState::kUndecided, 0, 1},
        FasCase{"LiveThenSpoofDecidesSpoof", 10, 2, {0, 1}, {}, FASState::kSpoof, 1, 1},
        FasCase{"ScoreAtThresholdIsLive", 10, 1, {0.5f}, {}, FASState::kBonafide, 0, 1},
        FasCase{"UnscoredFramesCountNothing", 10, 2, {0, -1, -1}, {}, FASState::kUndecided, 0, 1},
        // Above the minimum count four in five must be live.
        FasCase{"FourOfFiveLive", 10, 2, {0, 0, 0, 0, 1}, {}, FASState::kBonafide, 1, 4},
        FasCase{"ThreeOfFourLive", 10, 2, {0, 0, 1, 0}, {}, FASState::kSpoof, 1, 3},
        // The counts slide within the window.
        FasCase{"WindowKeepsTheCountsBounded", 3, 1, {0, 0, 0, 1}, {}, FASState::kSpoof, 1, 2},
        FasCase{"LevelLowDecidesAtOnce", 1, 1, {0}, {}, FASState::kBonafide, 0, 1},
        // A pause of more than 2000 ms between scored frames starts over.
        FasCase{"GapRestartsTheCounts", 10, 2, {0, 0}, {100, 2001}, FASState::kUndecided, 0, 1},
        FasCase{
            "GapAtTheLimitKeepsTheCounts", 10, 2, {0, 0}, {100, 2000}, FASState::kBonafide, 0, 2}),
    [](const testing::TestParamInfo<FasCase>& info) { return info.param.name; });

// After the third frame there are two live counts and the track is bonafide. The spoof frame would
// make it two live of three, below four in five. Because the track holds a token, the counts
// restart with that frame alone, and one scored frame is below the minimum of two, so the state
// goes back to undecided instead of spoof.
TEST_F(TrackerTest, ATokenHolderThatTurnsSpoofStartsItsCountsOver) {
  tracker.fasWindow = 10;
  tracker.fasMinCount = 2;
  const auto face = [](float score, const char* token) {
    ZelObject f = Face(kLeft, Axis(0));
    f.faceInfo->spoofScore = score;
    f.faceInfo->accessName = token;
    f.faceInfo->accessScore = 1.5f;
    return f;
  };
  Step({face(0, "door")}, 0);
  Step({face(0, "door")}, 100);
  Step({face(0, "door")}, 200);
  // The reference is kept across later Steps; it stays usable as long as the track exists.
  const ZelFaceTracklet& tracklet = *tracker.GetTracklet(NewId(1));
  ASSERT_EQ(tracklet.latest.faceInfo->fasFlag, FASState::kBonafide);
  const ZelObject spoofed = face(1, "door");
  Step({spoofed}, 300);
  EXPECT_EQ(tracklet.spoofCount, 1);
  EXPECT_EQ(tracklet.bonafideCount, 0);
  EXPECT_EQ(spoofed.faceInfo->fasFlag, FASState::kUndecided);
}

// Success is reported when a track that holds a token turns bonafide. The token arrives at 1100,
// but the second live count comes at 1250 with a face that has no token, so the track has to
// combine the two. The latency of 250 ms runs from the creating frame at 1000.
TEST_F(TrackerTest, UnlockSuccessIsLoggedOnceWithATokenTagInsteadOfTheToken) {
  LogCapture logs;
  tracker.fasWindow = 10;
  tracker.fasMinCount = 2;
  const std::string token = "resident-0042";
  const auto face = [&](const std::string& name) {
    ZelObject f = Face(kLeft, Axis(0));
    f.faceInfo->spoofScore = 0.f;
    f.faceInfo->accessName = name;
    f.faceInfo->accessScore = 1.6f;
    return f;
  };
  Step({face("")}, 1000);
  Step({face(token)}, 1100);
  const ZelObject deciding = face("");
  const auto out = Step({deciding}, 1250);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].faceInfo->fasFlag2);
  EXPECT_EQ(out[0].faceInfo->fasFlag, FASState::kBonafide);
  EXPECT_EQ(out[0].faceInfo->accessName, token) << "the best token stays with the track";
  // One more bonafide frame with the token, to show that a state which does not change is not
  // reported again.
  Step({face(token)}, 1300);

  const std::string text = logs.text();
  // The token must not appear anywhere in the logs; the tag computed from it stands in its place.
  EXPECT_EQ(text.find(token), std::string::npos) << text;
  const std::string tag = qoral::kovis::AccessTokenTag(token);
  const std::string success =
      "[FaceUnlock] SUCCESS | Latency: 250ms | ID: " + std::to_string(NewId(1)) +
      " | Similarity: 1.600 | Token: " + tag +
      " | Bonafide Count: 2 | Spoof Count: 0 | Total Count: 2";
  EXPECT_NE(text.find("CONSOLE info " + success), std::string::npos) << text;
  EXPECT_NE(text.find("SYSTEM info " + success), std::string::npos) << text;
  // The success line goes to the console and system logs but not to the CV log, which records the
  // token update instead.
  EXPECT_EQ(text.find("CV info " + success), std::string::npos) << text;
  EXPECT_NE(text.find("CV info Update Face Tracker ID " + std::to_string(NewId(1)) +
                      " accessFaceToken " + tag + " similarity 1.6"),
            std::string::npos)
      << text;
  // The state stays bonafide afterwards: success is logged on the change only.
  size_t successes = 0;
  for (size_t at = text.find("SUCCESS"); at != std::string::npos;
       at = text.find("SUCCESS", at + 1)) {
    ++successes;
  }
  // One event, written once to each of the two logs.
  EXPECT_EQ(successes, 2u);
}

TEST_F(TrackerTest, RefreshResetsTheNextMatchButKeepsTheId) {
  const auto matchedFace = [](float x) {
    ZelObject face = Face(Shifted(kLeft, x), Axis(0));
    face.faceInfo->subjectId = 3;
    face.faceInfo->subjectName = "bob";
    face.faceInfo->similarity = 1.6f;
    face.faceInfo->spoofScore = 0.f;
    return face;
  };
  // The first frame creates the track and the three after it gather an identity and live counts,
  // so that Refresh has something to clear.
  for (uint64_t t = 0; t <= 300; t += 100) Step({matchedFace(0)}, t);
  const ZelFaceTracklet& tracklet = *tracker.GetTracklet(NewId(1));
  ASSERT_EQ(tracklet.finalSubjectId, 3);
  ASSERT_GT(tracklet.bonafideCount + tracklet.spoofCount, 0);

  tracker.Refresh(NewId(1) + 1000);  // unknown IDs are ignored
  // Only sets a flag. The state is cleared when the track is next matched, so it remains readable
  // until then.
  tracker.Refresh(NewId(1));
  EXPECT_TRUE(tracklet.refreshRequested);
  // This face brings neither a subject nor a spoof score, so whatever is still set afterwards
  // would have survived the refresh.
  const auto out = Step({Face(Shifted(kLeft, 2), Axis(0))}, 400);
  ASSERT_EQ(Ids(out), (std::vector<int32_t>{NewId(1)}));
  EXPECT_FALSE(tracklet.refreshRequested);
  EXPECT_EQ(tracklet.finalSubjectId, -1);
  EXPECT_TRUE(tracklet.identityCandidates.empty());
  EXPECT_EQ(out[0].faceInfo->subjectId, kInvalidSubjectId);
  EXPECT_EQ(tracklet.bonafideCount + tracklet.spoofCount, 0);
  EXPECT_EQ(tracklet.fasTotalCount, 0u);
  EXPECT_EQ(tracklet.pivot.box, Shifted(kLeft, 2)) << "a refreshed track takes a new pivot";
  EXPECT_TRUE(out[0].pivotUpdated);

  // Without an argument, every track is marked.
  tracker.Refresh();
  EXPECT_TRUE(tracklet.refreshRequested);
  Step({Face(kLeft, Axis(0)), Face(kRight, Axis(5))}, 500);
  EXPECT_NE(tracker.GetTracklet(NewId(2)), nullptr) << "IDs are never reused";
}

// A token stays with its track through frames that carry none. After RefreshAccessToken the latest
// face has lost it, so the next frame has nothing to inherit.
TEST_F(TrackerTest, RefreshAccessTokenForgetsTheTokensOfTheLatestFaces) {
  const auto face = [](const char* token) {
    ZelObject f = Face(kLeft, Axis(0));
    f.faceInfo->accessName = token;
    f.faceInfo->accessScore = token[0] ? 1.5f : 0.f;
    return f;
  };
  Step({face("door")}, 0, {});
  Step({face("")}, 100);
  // Adds a track that has no faceInfo, which RefreshAccessToken must get past. The first track
  // misses this frame but keeps its latest face.
  Step({BoxFace(kRight)}, 100);
  EXPECT_EQ(tracker.GetTracklet(NewId(1))->latest.faceInfo->accessName, "door");

  tracker.RefreshAccessToken();
  EXPECT_EQ(tracker.GetTracklet(NewId(1))->latest.faceInfo->accessName, "");
  EXPECT_EQ(tracker.GetTracklet(NewId(1))->latest.faceInfo->accessScore, 0.f);
  const auto out = Step({face("")}, 200);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].faceInfo->accessName, "");
}

// The pivot is the best face of a track so far. A later face replaces it when its pose is within
// the limits, its embedding is valid, and it is both more frontal and more confident; the second
// match replaces it regardless of that comparison.
TEST_F(TrackerTest, PivotIsTheMostFrontalConfidentUsableFace) {
  tracker.poseLimits = {50.f, 5.f, 45.f};  // yaw, roll, pitch
  struct Frame {
    float yaw;
    float roll;
    float conf;
    bool embeddingValid;
    bool pivotTaken;
  };
  const std::vector<Frame> frames{
      {40, 0, 0.8f, true, false},   // creates the track
      {20, 0, 0.85f, true, true},   // more frontal and more confident
      {30, 0, 0.7f, true, true},    // the second match always becomes the pivot
      {0, 6, 0.9f, true, false},    // frontal but roll beyond its limit
      {3, 0, 0.6f, true, false},    // less confident than the pivot
      {3, 0, 0.95f, false, false},  // not usable for recognition
      {3, 0, 0.95f, true, true},
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    // Each frame is shifted by one more pixel, so the box of the pivot tells which frame it came
    // from.
    ZelObject face = Face(Shifted(kLeft, static_cast<float>(i)), Axis(0), frames[i].conf);
    // Roll comes last here but second in poseLimits.
    face.faceInfo->pose = {frames[i].yaw, 0.f, frames[i].roll};
    face.embeddingValid = frames[i].embeddingValid;
    const auto out = Step({face}, 100 * i);
    if (i == 0) continue;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pivotUpdated, frames[i].pivotTaken) << "frame " << i;
    EXPECT_EQ(tracker.GetTracklet(NewId(1))->pivot.box == face.box, frames[i].pivotTaken)
        << "frame " << i;
  }
  const ZelFaceTracklet& tracklet = *tracker.GetTracklet(NewId(1));
  EXPECT_FLOAT_EQ(tracklet.pivotConf, 0.95f);
  // The pivot is the last frame, with a yaw of 3 and no other rotation.
  EXPECT_FLOAT_EQ(tracklet.pivotPoseDeviation, 3.f);
  // The flag is raised only in the output copy, so a pivot change is announced for one frame.
  EXPECT_FALSE(tracklet.latest.pivotUpdated) << "cleared after every output pass";
}

// Pose and confidence are the same in all frames, so only the anti-spoofing state, the token or
// the second-match rule can bring a new pivot. With a window and minimum of 1, a single scored
// frame decides the state.
TEST_F(TrackerTest, ALiveOrTokenCarryingFaceReplacesThePivot) {
  tracker.fasWindow = 1;
  tracker.fasMinCount = 1;
  struct Frame {
    float spoofScore;
    const char* token;
    bool pivotTaken;
  };
  const std::vector<Frame> frames{
      {-1, "", false},     // creates the track, not scored
      {0, "", true},       // first bonafide face over an undecided pivot
      {0, "", true},       // second match
      {0, "", false},      // pivot already bonafide
      {0, "gate", true},   // first token over a tokenless pivot
      {0, "gate", false},  // pivot already holds a token
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    ZelObject face = Face(Shifted(kLeft, static_cast<float>(i)), Axis(0));
    face.faceInfo->spoofScore = frames[i].spoofScore;
    face.faceInfo->accessName = frames[i].token;
    face.faceInfo->accessScore = 1.5f;
    Step({face}, 100 * i);
    if (i == 0) continue;
    EXPECT_EQ(tracker.GetTracklet(NewId(1))->pivot.box == face.box, frames[i].pivotTaken)
        << "frame " << i;
  }
}

// The trackers take the first two IDs after the starting value, and the threads then draw 4 * 2000
// = 8000 more. A lost update would show as a duplicate and a smaller set. The lowest and highest
// values show that the range has no gaps either, which holds only while nothing else draws IDs.
TEST(TrackerIdTest, IdsAreSharedByAllTrackersAndUniqueAcrossThreads) {
  ZelFaceTracker first;
  ZelFaceTracker second;
  first.filterPersonLinked = second.filterPersonLinked = false;
  std::vector<ZelObject> out;
  const int32_t before = g_TrackerID.load();
  first.Process({Face(kLeft, Axis(0))}, {}, kWidth, kHeight, 0, out);
  second.Process({Face(kLeft, Axis(0))}, {}, kWidth, kHeight, 0, out);
  EXPECT_EQ(first.featureTracklets.begin()->first, before + 1);
  EXPECT_EQ(second.featureTracklets.begin()->first, before + 2);

  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<int32_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread fills its own vector, and the outer vector already has its full size, so no lock
    // is needed; only the ID counter is shared.
    threads.emplace_back([&taken, i] {
      for (int n = 0; n < kPerThread; ++n) taken[i].push_back(NextTrackerID());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<int32_t> unique;
  for (const auto& ids : taken) unique.insert(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_EQ(*unique.begin(), before + 3);
  EXPECT_EQ(*unique.rbegin(), before + 2 + kThreads * kPerThread);
}

struct IoUCase {
  const char* name;
  cv::Rect2f a;
  cv::Rect2f b;
  float expected;
};

void PrintTo(const IoUCase& tc, std::ostream* os) { *os << tc.name; }

class IoUTest : public ::testing::TestWithParam<IoUCase> {};

// Both argument orders are checked, as the result must not depend on which box comes first.
// Half-shifted squares share 50 of 150, which is a third; a square inside one of twice the side
// shares 100 of 400. Boxes that only touch, and those with a zero or negative side, give 0.
TEST_P(IoUTest, IsIntersectionOverUnion) {
  const IoUCase& tc = GetParam();
  EXPECT_FLOAT_EQ(qoral::kovis::IoU(tc.a, tc.b), tc.expected);
  EXPECT_FLOAT_EQ(qoral::kovis::IoU(tc.b, tc.a), tc.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rects, IoUTest,
    ::testing::Values(IoUCase{"Identical", {1, 2, 10, 10}, {1, 2, 10, 10}, 1.f},
                      IoUCase{"HalfShifted", {0, 0, 10, 10}, {5, 0, 10, 10}, 1.f / 3.f},
                      IoUCase{"Contained", {0, 0, 10, 10}, {0, 0, 20, 20}, 0.25f},
                      IoUCase{"Touching", {0, 0, 10, 10}, {10, 0, 10, 10}, 0.f},
                      IoUCase{"Disjoint", {0, 0, 10, 10}, {50, 50, 10, 10}, 0.f},
                      IoUCase{"ZeroWidth", {0, 0, 0, 10}, {0, 0, 10, 10}, 0.f},
                      IoUCase{"NegativeHeight", {0, 0, 10, -5}, {0, -5, 10, 10}, 0.f}),
    [](const testing::TestParamInfo<IoUCase>& info) { return info.param.name; });

}  // namespace
