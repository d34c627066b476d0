/*
 * Checks the running statistics a RetrievedSubjectInfo keeps while similarities are pushed, and
 * the relation that ranks two such entries. Push updates the kept similarities, their minimum and
 * sum, and the hit count and ratio; the ranking then weighs minimum, ratio and instance count.
 * Entry sets topK and instanceCount before the first Push, because they bound the kept list and
 * divide the hit count.
 */
#include "retrieved_subject_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace qoral::kovis {
namespace {

RetrievedSubjectInfo Entry(uint32_t topK, uint32_t instanceCount) {
  RetrievedSubjectInfo info;
  info.topK = topK;
  info.instanceCount = instanceCount;
  return info;
}

struct PushCase {
  const char* name;
  uint32_t topK;
  uint32_t instanceCount;
  std::vector<float> pushed;
  std::vector<float> kept;  // sorted ascending
};

TEST(RetrievedSubjectInfoTest, PushKeepsTheLargestSimilarities) {
  const PushCase cases[] = {
      {"single hit", 1, 1, {1.7f}, {1.7f}},
      {"fewer hits than topK", 3, 4, {1.5f, 1.9f}, {1.5f, 1.9f}},
      {"better hit replaces the smallest", 2, 3, {1.5f, 1.9f, 1.6f}, {1.6f, 1.9f}},
      {"worse hit is dropped at once", 2, 2, {1.9f, 1.8f, 1.2f}, {1.8f, 1.9f}},
      {"equal values are all counted", 3, 5, {1.5f, 1.5f, 1.5f, 1.5f}, {1.5f, 1.5f, 1.5f}},
  };
  for (const PushCase& c : cases) {
    SCOPED_TRACE(c.name);
    RetrievedSubjectInfo info = Entry(c.topK, c.instanceCount);
    for (float s : c.pushed) info.Push(s);

    // Sorting a copy leaves the storage order of topSimilarities free.
    std::vector<float> kept = info.topSimilarities;
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept);
    EXPECT_FLOAT_EQ(info.minTopSimilarity, c.kept.front());
    // Needs a tolerance: a sum updated as values are replaced may round differently from one added
    // up afresh.
    EXPECT_NEAR(info.sumTopSimilarity, std::accumulate(c.kept.begin(), c.kept.end(), 0.0f), 1e-5);
    // Dropped hits count too: three pushes with topK 2 and 2 instances give hitCount 3 and
    // hitRatio 1.5, so the ratio can exceed 1.
    EXPECT_EQ(info.hitCount, static_cast<int32_t>(c.pushed.size()));
    EXPECT_FLOAT_EQ(info.hitRatio,
                    static_cast<float>(c.pushed.size()) / static_cast<float>(c.instanceCount));
  }
}

struct RankCase {
  const char* name;
  float minA, ratioA;
  uint32_t countA;
  float minB, ratioB;
  uint32_t countB;
  bool aAtLeastAsHigh;
};

// Equal entries each rank at least as high as the other, so this relation is not the strict
// ordering std::sort requires.
TEST(RetrievedSubjectInfoTest, RankingRelation) {
  const RankCase cases[] = {
      {"higher min similarity wins", 1.6f, 0.1f, 10, 1.5f, 1.0f, 2, true},
      {"lower min similarity loses", 1.5f, 1.0f, 2, 1.6f, 0.1f, 10, false},
      {"tie: higher hit ratio", 1.5f, 0.5f, 4, 1.5f, 0.25f, 4, true},
      {"tie: equal hit ratio", 1.5f, 0.5f, 4, 1.5f, 0.5f, 4, true},
      {"tie: lower hit ratio, nothing else", 1.5f, 0.25f, 4, 1.5f, 0.5f, 4, false},
      {"tie: own single instance", 1.5f, 0.2f, 1, 1.5f, 0.5f, 4, true},
      {"tie: other's single instance", 1.5f, 0.2f, 5, 1.5f, 1.0f, 1, true},
      {"tie: twice the instances", 1.5f, 0.2f, 8, 1.5f, 0.5f, 4, true},
      {"tie: not quite twice the instances", 1.5f, 0.2f, 7, 1.5f, 0.5f, 4, false},
      {"tie at zero: the 1.1 factor holds", 0.0f, 0.1f, 3, 0.0f, 0.5f, 3, true},
      {"tie below zero: the 1.1 factor holds", -0.5f, 0.1f, 3, -0.5f, 0.5f, 3, true},
  };
  for (const RankCase& c : cases) {
    SCOPED_TRACE(c.name);
    RetrievedSubjectInfo a = Entry(1, c.countA);
    // Set directly instead of through Push, so that ties are exact.
    a.minTopSimilarity = c.minA;
    a.hitRatio = c.ratioA;
    RetrievedSubjectInfo b = Entry(1, c.countB);
    b.minTopSimilarity = c.minB;
    b.hitRatio = c.ratioB;
    EXPECT_EQ(RanksAtLeastAsHigh(a, b), c.aAtLeastAsHigh);
  }
}

}  // namespace
}  // namespace qoral::kovis
