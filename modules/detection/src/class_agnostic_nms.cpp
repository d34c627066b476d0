/*
 * Greedy suppression over one sorted list: the best remaining box is copied to the output and
 * strikes out the later boxes that overlap it too much. BoxIoU supplies the overlap measure.
 */
#include "class_agnostic_nms.h"

#include <algorithm>

namespace qoral {
namespace kovis {

float BoxIoU(const cv::Rect2f& a, const cv::Rect2f& b) {
  if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0) return 0.0f;
  const float overlapW = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const float overlapH = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  const float overlap = overlapW <= 0 || overlapH <= 0 ? 0.0f : overlapW * overlapH;
  // Two 10x10 boxes offset by (5, 5) share 25, so the union is 100 + (100 - 25) = 175.
  const float unionArea = b.width * b.height + (a.width * a.height - overlap);
  return unionArea <= 0 ? 0.0f : overlap / unionArea;
}

void ClassAgnosticNMS(std::vector<ZelObject>& candidates, std::vector<ZelObject>& kept,
                      float iouThreshold) {
  std::sort(candidates.begin(), candidates.end(),
            [](const ZelObject& a, const ZelObject& b) { return a.conf > b.conf; });
  kept.reserve(kept.size() + candidates.size());
  std::vector<bool> suppressed(candidates.size(), false);
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (suppressed[i]) continue;
    kept.push_back(candidates[i]);
    for (size_t j = i + 1; j < candidates.size(); ++j) {
      // The strict comparison keeps an overlap equal to the threshold.
      if (!suppressed[j] && BoxIoU(candidates[i].box, candidates[j].box) > iouThreshold) {
        suppressed[j] = true;
      }
    }
  }
}

}  // namespace kovis
}  // namespace qoral
