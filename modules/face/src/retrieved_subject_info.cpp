/*
 * Keeps a running summary of one subject's search hits and compares two such summaries, first by
 * smallest kept similarity, then by hit ratio and instance counts.
 */
#include "retrieved_subject_info.h"

#include <algorithm>
#include <functional>

namespace qoral::kovis {

void RetrievedSubjectInfo::Push(float similarity) {
  sumTopSimilarity += similarity;
  topSimilarities.push_back(similarity);
  // std::greater makes this a min-heap with the smallest kept value in front. With topK 2, pushing
  // 0.5, 0.9 and 0.7 drops 0.5 and leaves a sum of 1.6.
  std::push_heap(topSimilarities.begin(), topSimilarities.end(), std::greater<float>());
  while (topSimilarities.size() > topK) {
    sumTopSimilarity -= topSimilarities.front();
    std::pop_heap(topSimilarities.begin(), topSimilarities.end(), std::greater<float>());
    topSimilarities.pop_back();
  }
  ++hitCount;
  hitRatio = static_cast<float>(hitCount) / static_cast<float>(instanceCount);
  // With topK 0 nothing is kept; the smallest kept similarity is then the
  // neutral 0 of a new entry.
  minTopSimilarity = topSimilarities.empty() ? 0.0f : topSimilarities.front();
}

// Two entries can each rank as high as the other, so this is not the strict ordering std::sort
// needs.
bool RanksAtLeastAsHigh(const RetrievedSubjectInfo& a, const RetrievedSubjectInfo& b) {
  if (a.minTopSimilarity > b.minTopSimilarity) return true;
  if (a.minTopSimilarity != b.minTopSimilarity) return false;
  return a.hitRatio >= b.hitRatio || a.instanceCount == 1 || b.instanceCount == 1 ||
         uint64_t{a.instanceCount} >= 2 * uint64_t{b.instanceCount} ||
         a.minTopSimilarity >= 1.1f * b.minTopSimilarity;
}

}  // namespace qoral::kovis
