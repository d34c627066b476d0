/*
 * Holds on to the caller's result lists during an extraction so that batch outputs can be written
 * to the right record, and offers two helpers for checking and naming a network. Reset has to come
 * before At, which otherwise finds nothing.
 */
#include "ondra/face_attribute_extractor/insight_face/face_attr_results.h"

#include <cstring>

namespace HVF {

namespace {

constexpr size_t kShortModelNameBytes = 8;

std::string FaceAttrOutputSizesText(const std::vector<uint32_t>& sizes) {
  std::string text = "[";
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(sizes[i]);
  }
  return text + "]";
}

}  // namespace

bool FaceAttrResults::Reset(const std::vector<std::vector<FaceBox>>& boxes,
                            std::vector<std::vector<HVFFaceAttr>>* results) {
  results_ = nullptr;
  if (results == nullptr) return false;
  results->assign(boxes.size(), {});
  // Frames without boxes still get an empty list, so frame positions match: box counts {2, 0, 1}
  // give lists of 2, 0 and 1 records.
  for (size_t f = 0; f < boxes.size(); ++f) (*results)[f].assign(boxes[f].size(), HVFFaceAttr{});
  results_ = results;
  return true;
}

HVFFaceAttr* FaceAttrResults::At(const AttrItemIndex& item) const {
  // The frame is checked before the box because the box check already indexes the frame's list.
  if (results_ == nullptr || item.first >= results_->size() ||
      item.second >= (*results_)[item.first].size()) {
    return nullptr;
  }
  return &(*results_)[item.first][item.second];
}

std::string DescribeOutputSizeMismatch(const std::string& model_name,
                                       const std::vector<uint32_t>& declared,
                                       const std::vector<uint32_t>& expected) {
  // Count and order matter as well as the values: {7, 7} against {7} is a mismatch.
  if (declared == expected) return "";
  return "output size list of " + model_name + " is " + FaceAttrOutputSizesText(declared) +
         ", expected " + FaceAttrOutputSizesText(expected);
}

void WriteShortModelName(const char* name, FaceAttrParameter* parameter) {
  // strncpy fills the rest with zeros, but a name of eight or more characters would get no
  // terminator.
  std::strncpy(parameter->model_name, name, kShortModelNameBytes);
}

}  // namespace HVF
