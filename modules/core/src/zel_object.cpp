/*
 * Builds an object's box from two corners or from a corner and a size, and looks up its optional
 * attributes.
 */
#include "zel_object.h"

#include <algorithm>
#include <cmath>

namespace qoral {
namespace kovis {

// The corners may come in any order: (10, 8) and (4, 20) give x 4, y 8, width 6, height 12.
ZelObject::ZelObject(const cv::Point2f& p, const cv::Point2f& q, ZelObjectType objectType,
                     float confidence)
    : type(objectType),
      conf(confidence),
      box(std::min(p.x, q.x), std::min(p.y, q.y), std::abs(q.x - p.x), std::abs(q.y - p.y)) {}

ZelObject::ZelObject(const cv::Point2f& topLeft, float width, float height,
                     ZelObjectType objectType, float confidence)
    : type(objectType), conf(confidence), box(topLeft.x, topLeft.y, width, height) {}

// Null covers both a missing map and a missing key; otherwise the pointer aims into the map.
const Attribute* ZelObject::FindAttr(ObjectAttrType attr) const {
  if (!attributes) return nullptr;
  const auto it = attributes->find(attr);
  return it == attributes->end() ? nullptr : &it->second;
}

}  // namespace kovis
}  // namespace qoral
