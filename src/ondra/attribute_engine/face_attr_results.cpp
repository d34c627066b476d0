/*
 * Shapes the face result lists to match the boxes, finds single records in them, and fills the
 * model name field of the extractor parameters. FaceAttrResults keeps a pointer to the caller's
 * lists from Reset on, so At works only after a successful Reset and while those lists live. The
 * output size check returns its finding as text for the caller to report.
 */
#include "ondra/attribute_engine/face_attr_results.h"

#include <cstring>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "hv_utility/logging/log_from.h"

namespace HVF {

namespace {

constexpr size_t kFaceAttrShortModelNameBytes = 8;

std::string FaceAttrOutputSizesText(const std::vector<uint32_t>& sizes) {
  std::string text = "[";
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(sizes[i]);
  }
  return text + "]";
}

}  // namespace

// Clearing first drops the records of an earlier call. A frame without boxes still gets an empty
// list, so frame positions stay aligned: box counts 2, 0, 1 give lists of 2, 0 and 1 records.
void RebuildFaceAttrResults(const std::vector<std::vector<FaceBox>>& boxes,
                            std::vector<std::vector<HVFFaceAttr>>* results) {
  results->clear();
  results->reserve(boxes.size());
  for (const std::vector<FaceBox>& frame_boxes : boxes) {
    results->emplace_back(frame_boxes.size(), HVFFaceAttr{});
  }
}

bool FaceAttrResultExists(const char* operation,
                          const std::vector<std::vector<HVFFaceAttr>>& results, size_t frame,
                          size_t box) {
  // The frame must be tested first, as results[frame] is only valid then.
  if (frame < results.size() && box < results[frame].size()) return true;
  HV_LOGF_FROM(operation, ERROR, "no result record for frame %zu box %zu", frame, box);
  return false;
}

bool FaceAttrResults::Reset(const std::vector<std::vector<FaceBox>>& boxes,
                            std::vector<std::vector<HVFFaceAttr>>* results) {
  // Forgotten before the null test, so that after a failed Reset At returns null and not a record
  // of the previous lists.
  results_ = nullptr;
  if (results == nullptr) return false;
  RebuildFaceAttrResults(boxes, results);
  results_ = results;
  return true;
}

// The pointer leads into the caller's vector, so rebuilding the lists invalidates it.
HVFFaceAttr* FaceAttrResults::At(const AttrItemIndex& item) const {
  if (results_ == nullptr || item.first >= results_->size() ||
      item.second >= (*results_)[item.first].size()) {
    return nullptr;
  }
  return &(*results_)[item.first][item.second];
}

// Empty text means a match. Order counts: {2, 4} against {4, 2} is a mismatch.
std::string DescribeOutputSizeMismatch(const std::string& model_name,
                                       const std::vector<uint32_t>& declared,
                                       const std::vector<uint32_t>& expected) {
  if (declared == expected) return "";
  return "output size list of " + model_name + " is " + FaceAttrOutputSizesText(declared) +
         ", expected " + FaceAttrOutputSizesText(expected);
}

bool WriteTerminatedModelName(const std::string& name, FaceAttrParameter* parameter) {
  // The added 1 is the terminator, which memcpy below copies along with the name.
  if (name.size() + 1 > sizeof(parameter->model_name)) {
    HV_LOGF(ERROR, "model name of %zu bytes does not fit %zu bytes with its terminator",
            name.size(), sizeof(parameter->model_name));
    return false;
  }
  std::memcpy(parameter->model_name, name.c_str(), name.size() + 1);
  return true;
}

// With width 8, "abc" becomes three letters and five zeros, while an eight-letter name is refused
// because no zero would remain.
bool WritePaddedModelName(const std::string& name, size_t width, FaceAttrParameter* parameter) {
  if (width > sizeof(parameter->model_name) || name.size() + 1 > width) {
    HV_LOGF(ERROR, "model name %s does not fit %zu bytes", name.c_str(), width);
    return false;
  }
  std::memset(parameter->model_name, 0, width);
  std::memcpy(parameter->model_name, name.data(), name.size());
  return true;
}

// strncpy fills the rest of the 8 bytes with zeros when the name is shorter.
void WriteShortModelName(const char* name, FaceAttrParameter* parameter) {
  std::strncpy(parameter->model_name, name, kFaceAttrShortModelNameBytes);
}

}  // namespace HVF
