// Non-maximum suppression over detections of every class at once.
#pragma once

#include <vector>

#include "zel_object.h"

namespace qoral {
namespace kovis {

// Intersection over union of two boxes; 0 when either has no area.
float BoxIoU(const cv::Rect2f& a, const cv::Rect2f& b);

// Sorts `candidates` by confidence, highest first, and appends to `kept` every
// candidate whose box overlaps no better kept box by more than `iouThreshold`.
// Classes are ignored: a face and a masked face suppress each other.
void ClassAgnosticNMS(std::vector<ZelObject>& candidates, std::vector<ZelObject>& kept,
                      float iouThreshold);

}  // namespace kovis
}  // namespace qoral
