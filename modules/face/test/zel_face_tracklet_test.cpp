/*
 * Checks how a face tracklet settles on a subject and how it merges a new detection into what it
 * holds. Votes go in through UpdateIdentityCandidate; AssignFinalIdentity then weighs them against
 * lastUpdateTime and writes the winner to the tracklet's final fields and to its pivot. Update is
 * driven separately: it merges a detection into latest and, when its last argument is true,
 * refreshes pivot as well. Plain tests cover sequences in which state left by one call affects the
 * next.
 */
#include "zel_face_tracklet.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "tracker_test_util.h"

namespace {

using qoral::kovis::kInvalidSubjectId;
using qoral::kovis::ZelFaceTracklet;
using qoral::kovis::ZelObject;
using tracker_test::Axis;
using tracker_test::Face;

// One call to UpdateIdentityCandidate; time shares the scale of lastUpdateTime, where 30000 is
// thirty seconds.
struct Vote {
  int32_t subjectId;
  const char* name;
  float similarity;
  uint64_t time;
};

struct IdentityCase {
  const char* name;
  std::vector<Vote> votes;
  uint64_t lastUpdateTime;
  int32_t expectedId;
  const char* expectedName;
  float expectedSimilarity;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of IdentityCase.
void PrintTo(const IdentityCase& tc, std::ostream* os) { *os << tc.name; }

class IdentityVotingTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityVotingTest, ChoosesTheBestQualifyingCandidate) {
  const IdentityCase& tc = GetParam();
  ZelFaceTracklet tracklet;
  tracklet.pivot = Face({0, 0, 10, 10}, Axis(0));
  for (const Vote& vote : tc.votes) {
    tracklet.UpdateIdentityCandidate(vote.subjectId, vote.name, vote.similarity, vote.time);
  }
  // Age is counted back from this time, so it must be set before AssignFinalIdentity runs. The
  // arguments there are the lowest mean similarity that qualifies, 1.35, and the fewest votes, 2.
  tracklet.lastUpdateTime = tc.lastUpdateTime;
  tracklet.AssignFinalIdentity(1.35f, 2);

  EXPECT_EQ(tracklet.finalSubjectId, tc.expectedId);
  EXPECT_EQ(tracklet.finalSubjectName, tc.expectedName);
  EXPECT_FLOAT_EQ(tracklet.finalSimilarity, tc.expectedSimilarity);
  const auto& info = *tracklet.pivot.faceInfo;
  if (tc.expectedId == -1) {
    EXPECT_EQ(info.subjectId, kInvalidSubjectId) << "the pivot keeps its record";
  } else {
    EXPECT_EQ(info.subjectId, static_cast<uint32_t>(tc.expectedId));
    EXPECT_EQ(info.subjectName, tc.expectedName);
    EXPECT_FLOAT_EQ(info.similarity, tc.expectedSimilarity);
  }
}

// Votes are grouped by id and averaged: 1.5 and 1.18 give 1.34, just under 1.35, while two votes
// of 1.35 pass. At 31001 a vote from 1000 is 30001 old and dropped; at 31000 it is 30000 old and
// still counts, while ben has a single vote and cannot qualify. In the tie ben votes first and ann
// still wins, so arrival order does not decide.
INSTANTIATE_TEST_SUITE_P(
    Votes, IdentityVotingTest,
    ::testing::Values(
        IdentityCase{"OneMatchIsNotEnough", {{4, "ann", 1.9f, 100}}, 100, -1, "", 0.f},
        IdentityCase{"MeanAtTheThreshold",
                     {{4, "ann", 1.35f, 100}, {4, "ann", 1.35f, 200}},
                     200,
                     4,
                     "ann",
                     1.35f},
        IdentityCase{"MeanBelowTheThreshold",
                     {{4, "ann", 1.5f, 100}, {4, "ann", 1.18f, 200}},
                     200,
                     -1,
                     "",
                     0.f},
        IdentityCase{"HigherMeanWins",
                     {{4, "ann", 1.4f, 100},
                      {9, "ben", 1.6f, 100},
                      {4, "ann", 1.4f, 200},
                      {9, "ben", 1.6f, 200}},
                     200,
                     9,
                     "ben",
                     1.6f},
        IdentityCase{"EqualMeanKeepsTheLowerId",
                     {{9, "ben", 1.5f, 100},
                      {4, "ann", 1.5f, 100},
                      {9, "ben", 1.5f, 200},
                      {4, "ann", 1.5f, 200}},
                     200,
                     4,
                     "ann",
                     1.5f},
        IdentityCase{"LatestNameIsKept",
                     {{4, "ann", 1.5f, 100}, {4, "anna", 1.5f, 200}},
                     200,
                     4,
                     "anna",
                     1.5f},
        IdentityCase{"MatchesOlderThanThirtySecondsAreForgotten",
                     {{4, "ann", 1.9f, 1000},
                      {4, "ann", 1.9f, 1000},
                      {9, "ben", 1.4f, 31000},
                      {9, "ben", 1.4f, 31001}},
                     31001,
                     9,
                     "ben",
                     1.4f},
        IdentityCase{"ThirtySecondsExactlyIsRemembered",
                     {{4, "ann", 1.9f, 1000}, {4, "ann", 1.9f, 1000}, {9, "ben", 1.4f, 31000}},
                     31000,
                     4,
                     "ann",
                     1.9f},
        // Times are unsigned: a match stamped after the last update reads as ancient.
        IdentityCase{"MatchFromTheFutureIsForgotten",
                     {{4, "ann", 1.9f, 5000}, {4, "ann", 1.9f, 5000}},
                     4000,
                     -1,
                     "",
                     0.f}),
    [](const testing::TestParamInfo<IdentityCase>& info) { return info.param.name; });

TEST(IdentityVotingTest, AnEarlierIdentityStaysWhenNothingQualifiesAnyMore) {
  ZelFaceTracklet tracklet;
  tracklet.UpdateIdentityCandidate(4, "ann", 1.6f, 100);
  tracklet.UpdateIdentityCandidate(4, "ann", 1.6f, 200);
  tracklet.lastUpdateTime = 200;
  tracklet.AssignFinalIdentity(1.35f, 2);
  ASSERT_EQ(tracklet.finalSubjectId, 4);
  // Both votes are now 59800 old, so the second assignment clears the candidates; with none left
  // it leaves the final fields alone instead of resetting them.
  tracklet.lastUpdateTime = 60000;
  tracklet.AssignFinalIdentity(1.35f, 2);
  EXPECT_TRUE(tracklet.identityCandidates.empty());
  EXPECT_EQ(tracklet.finalSubjectId, 4);
  EXPECT_EQ(tracklet.finalSubjectName, "ann");
}

// The held pair sits in latest before the update, the new pair comes with the detection, and the
// kept pair is what latest must hold afterwards. An empty name stands for no token.
struct TokenCase {
  const char* name;
  const char* heldName;
  float heldScore;
  const char* newName;
  float newScore;
  const char* keptName;
  float keptScore;
};

void PrintTo(const TokenCase& tc, std::ostream* os) { *os << tc.name; }

class TrackletTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TrackletTokenTest, KeepsTheBestAccessTokenSeen) {
  const TokenCase& tc = GetParam();
  ZelFaceTracklet tracklet;
  tracklet.latest = Face({0, 0, 10, 10}, Axis(0));
  tracklet.latest.objectId = 12;
  tracklet.latest.faceInfo->accessName = tc.heldName;
  tracklet.latest.faceInfo->accessScore = tc.heldScore;
  tracklet.hitCount = 1;

  ZelObject detection = Face({1, 0, 10, 10}, Axis(0), 0.7f);
  detection.faceInfo->accessName = tc.newName;
  detection.faceInfo->accessScore = tc.newScore;
  tracklet.Update(500, detection, false);

  // The box comes from the detection, but the track's own id is carried over, and the token's name
  // and score must stay together as a pair.
  EXPECT_EQ(tracklet.latest.objectId, 12);
  EXPECT_EQ(tracklet.latest.box, detection.box);
  EXPECT_EQ(tracklet.latest.faceInfo->accessName, tc.keptName);
  EXPECT_FLOAT_EQ(tracklet.latest.faceInfo->accessScore, tc.keptScore);
  EXPECT_EQ(tracklet.hitCount, 2u);
  EXPECT_EQ(tracklet.lastUpdateTime, 500u);
  EXPECT_FALSE(tracklet.latest.pivotUpdated);
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, TrackletTokenTest,
    ::testing::Values(TokenCase{"FirstToken", "", 0.f, "a", 1.2f, "a", 1.2f},
                      TokenCase{"WeakerTokenIgnored", "a", 1.5f, "b", 1.4f, "a", 1.5f},
                      TokenCase{"StrongerTokenTaken", "a", 1.4f, "b", 1.5f, "b", 1.5f},
                      TokenCase{"EqualScoreKeepsTheHeldToken", "a", 1.5f, "b", 1.5f, "a", 1.5f},
                      TokenCase{"NoNewToken", "a", 1.5f, "", 0.f, "a", 1.5f}),
    [](const testing::TestParamInfo<TokenCase>& info) { return info.param.name; });

TEST(TrackletUpdateTest, APivotUpdateTakesTheDetectionWithTheBestConfidenceSeen) {
  ZelFaceTracklet tracklet;
  tracklet.latest = Face({0, 0, 10, 10}, Axis(0), 0.9f);
  tracklet.latest.objectId = 5;
  tracklet.maxConf = 0.9f;
  tracklet.hitCount = 1;

  ZelObject detection = Face({2, 0, 10, 10}, Axis(0), 0.6f);
  detection.faceInfo->pose = {10.f, -5.f, 2.f};
  tracklet.Update(100, detection, true);
  EXPECT_TRUE(tracklet.latest.pivotUpdated);
  EXPECT_EQ(tracklet.pivot.objectId, 5);
  EXPECT_EQ(tracklet.pivot.box, detection.box);
  // pivotConf holds the detection's own 0.6, while pivot.conf is raised to maxConf, 0.9. The
  // deviation sums the absolute angles: 10 + 5 + 2 = 17, where a signed sum would give 7.
  EXPECT_FLOAT_EQ(tracklet.pivotConf, 0.6f);
  EXPECT_FLOAT_EQ(tracklet.pivotPoseDeviation, 17.f);
  EXPECT_FLOAT_EQ(tracklet.pivot.conf, 0.9f);

  // Without a valid embedding the pivot's confidence is not raised to the maximum, and the 0.5
  // does not lower maxConf either.
  ZelObject unusable = Face({3, 0, 10, 10}, Axis(0), 0.5f);
  unusable.embeddingValid = false;
  tracklet.Update(200, unusable, true);
  EXPECT_FLOAT_EQ(tracklet.pivot.conf, 0.5f) << "an unusable face keeps its own confidence";
  EXPECT_FLOAT_EQ(tracklet.maxConf, 0.9f);
}

}  // namespace
