/*
 * Runs the CC network through the generic extractor and copies its first output into the caller's
 * records. Initialize registers this object as the receiver, ExtractObjectAttr prepares the result
 * lists and starts the run, and OnGenericAttrFinish fills the records from the values it is
 * handed. The output size checked in Initialize is what keeps that copy within a record.
 */
#include "ondra/object_extractor/car_color_extractor.h"

#include <cstring>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"

namespace HVF {

CarColorExtractor::~CarColorExtractor() { Finalize(); }

bool CarColorExtractor::Initialize(const HVFObjectAttrConfig* config, ModelDescHelper* desc_helper,
                                   char* model_name) {
  Finalize();
  if (config == nullptr || desc_helper == nullptr || model_name == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  if (!generic_attr_extractor_.Initialize(config, desc_helper, kModelName, this)) {
    HV_LOG(ERROR) << "failed in attr_extractor_.Initialize";
    return false;
  }
  const uint32_t size = generic_attr_extractor_.GetOutputSizeList();
  // OnGenericAttrFinish writes this many floats into the record's values array, so a size above
  // kMaxValues would run past its end.
  if (size == 0 || size > kMaxValues) {
    HV_LOGF(ERROR, "output size %u of CC is outside 1 to %u", size, kMaxValues);
    HV_LOG(ERROR) << "failed in attr_extractor_.Initialize";
    generic_attr_extractor_.Finalize();
    return false;
  }
  // Copies the two characters of the name without the terminator; the caller's zeroed buffer
  // supplies it.
  std::memcpy(model_name, kModelName, sizeof(kModelName) - 1);
  output_size_ = size;
  initialized_ = true;
  return true;
}

bool CarColorExtractor::Finalize() {
  initialized_ = false;
  generic_attr_extractor_.Finalize();
  results_.Forget();
  return true;
}

bool CarColorExtractor::ExtractObjectAttr(const std::vector<Frame*>& frames,
                                          const std::vector<std::vector<ObjectBox>>& boxes,
                                          std::vector<std::vector<HVFObjectAttr>>* results) {
  // The lists must be set before the run, since the receiver finds its records through results_.
  if (!results_.Begin(HV_HERE, initialized_, boxes, results)) return false;
  if (!generic_attr_extractor_.ExtractObjectAttr(frames, boxes)) {
    HV_LOG(ERROR) << "failed in generic_attr_extractor_.ExtractObjectAttr";
    return false;
  }
  return true;
}

bool CarColorExtractor::OnGenericAttrFinish(const char* /*model_name*/, const AttrItemIndex* items,
                                            float** outputs, uint32_t count) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  for (uint32_t j = 0; j < count; ++j) {
    HVFObjectAttr* record = results_.Find(HV_HERE, items[j]);
    if (record == nullptr) return false;
    // Boxes lie one after another in the output: with 8 values per box, box 2 starts at float 16.
    const float* values = outputs[0] + static_cast<size_t>(j) * output_size_;
    for (uint32_t k = 0; k < output_size_; ++k) record->values[k] = FiniteOrZero(values[k]);
  }
  return true;
}

}  // namespace HVF
