// One subject of an enrollment database search, with the similarities of its
// best-matching instances.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qoral::kovis {

struct RetrievedSubjectInfo {
  uint32_t subjectId = 0;
  std::string subjectName;
  int32_t hitCount = 0;
  // Never 0: hitRatio divides by it.
  uint32_t instanceCount = 1;
  float hitRatio = 0.0f;
  uint32_t topK = 0;
  float minTopSimilarity = 0.0f;
  float sumTopSimilarity = 0.0f;
  // Min-heap of the kept similarities, the smallest at the front.
  std::vector<float> topSimilarities;

  // Counts one more hit and keeps the topK largest similarities seen so far.
  void Push(float similarity);
};

// The ranking of the subject list: true when `a` ranks at least as high as `b`.
// Not a strict ordering: equal subjects rank at least as high as each other.
bool RanksAtLeastAsHigh(const RetrievedSubjectInfo& a, const RetrievedSubjectInfo& b);

}  // namespace qoral::kovis
