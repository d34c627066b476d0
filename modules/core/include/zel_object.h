// Detection record shared by every in-house detector and the face pipeline.
// It is a value type with cheap copies: the face information, the attribute
// map and the two spare shared parts are shared between copies, so a result
// written through one copy is seen through all of them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>

#include "object_ids.h"
#include "zel_types.h"

namespace qoral {
namespace kovis {

using AttrValue = std::variant<std::string, AttrBool, AttrColor>;

struct Attribute {
  AttrValue value;  // current value, read by the getters
  float conf = 0.0f;
  AttrValue altValue;
  float altConf = 0.0f;
};

using AttributeMap = std::unordered_map<ObjectAttrType, Attribute>;

struct VehicleModel {
  std::string make;
  std::string model;
  std::string year;
};

class ZelObject {
 public:
  ZelObject() = default;
  // Box spanned by two opposite corners, in any order.
  ZelObject(const cv::Point2f& p, const cv::Point2f& q, ZelObjectType objectType, float confidence);
  ZelObject(const cv::Point2f& topLeft, float width, float height, ZelObjectType objectType,
            float confidence);

  // Copies share faceInfo, attributes, sharedA and sharedB; moves leave the
  // source with empty vectors and null shared parts.
  ZelObject(const ZelObject&) = default;
  ZelObject& operator=(const ZelObject&) = default;
  ZelObject(ZelObject&&) noexcept = default;
  ZelObject& operator=(ZelObject&&) noexcept = default;
  ~ZelObject() = default;

  // Stores `value` as the current (or, with current false, the alternative)
  // value of attribute A. The map is created on first use and only this record
  // sees a newly created map; an existing map is shared with every copy.
  template <ObjectAttrType A, typename T>
  void SetAttr(const T& value, float conf, bool current = true) {
    if (!attributes) attributes = std::make_shared<AttributeMap>();
    Attribute& entry = (*attributes)[A];
    if (current) {
      entry.value = value;
      entry.conf = conf;
    } else {
      entry.altValue = value;
      entry.altConf = conf;
    }
  }

  // The current value of attribute A when it is set and holds a T.
  template <ObjectAttrType A, typename T>
  std::optional<T> GetAttrVal() const {
    const Attribute* entry = FindAttr(A);
    if (!entry || !std::holds_alternative<T>(entry->value)) return std::nullopt;
    return std::get<T>(entry->value);
  }

  // The current confidence of attribute A when it is set.
  template <ObjectAttrType A>
  std::optional<float> GetAttrConf() const {
    const Attribute* entry = FindAttr(A);
    if (!entry) return std::nullopt;
    return entry->conf;
  }

  ZelObjectType type = ZelObjectType::kNone;
  float conf = 0.0f;
  int32_t objectId = 0;  // tracker ID
  int32_t auxId = -1;
  int32_t parentId = -1;  // objectId of the associated object
  ZelObjectType parentType = ZelObjectType::kNone;
  cv::Rect2f box;
  std::array<uint64_t, 2> spareWords{};
  std::vector<cv::Point2f> keypoints;
  std::vector<std::vector<cv::Point>> polygons;
  int64_t spare1 = -1;
  int64_t spare2 = 0;
  int64_t spare3 = 0;
  VehicleModel vehicleModel;
  uint64_t spare4 = 0;
  bool reservedFlag = false;
  bool lost = false;
  bool stationary = false;
  bool pivotUpdated = false;
  bool embeddingValid = true;  // the face may be used for recognition
  bool matchAllowed = true;
  bool spareFlag = false;
  int32_t spareIndex = -1;
  float spareScore = -1.0f;
  std::string spareText;
  std::vector<float> spareValues;
  std::shared_ptr<ObjectIDs> faceInfo;
  std::shared_ptr<AttributeMap> attributes;
  std::shared_ptr<void> sharedA;
  std::shared_ptr<void> sharedB;

 private:
  const Attribute* FindAttr(ObjectAttrType attr) const;
};

}  // namespace kovis
}  // namespace qoral
