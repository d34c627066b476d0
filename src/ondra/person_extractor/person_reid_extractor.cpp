/*
 * Turns the output of one network into a unit-length feature per person. Initialize resolves the
 * network's name through the catalogue, starts the generic extractor with this object as its
 * callback and fixes the feature length. ExtractPersonAttr then only registers the caller's lists
 * in results_ and starts the run; the records are filled in OnGenericAttrFinish, which needs both
 * the registered lists and that length.
 */
#include "ondra/person_extractor/person_reid_extractor.h"

#include <cmath>
#include <cstring>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/common/model_desc_helper.h"

namespace HVF {

PersonReIdFeatureExtractor::~PersonReIdFeatureExtractor() { Finalize(); }

bool PersonReIdFeatureExtractor::Initialize(const HVFPersonAttrConfig* config,
                                            ModelDescHelper* desc_helper,
                                            PersonAttrParameter* parameter) {
  Finalize();
  if (config == nullptr || desc_helper == nullptr || parameter == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  std::string model_name;
  if (!desc_helper->GetPersonReIdFeatureModelName(config->reid_model, &model_name)) {
    HV_LOG(ERROR) << "failed in desc_helper.GetPersonReIdFeatureModelName";
    return false;
  }
  // The comparison is >= because the terminator needs a byte too: a 256-byte field takes at most
  // 255 characters.
  if (model_name.size() >= sizeof(parameter->model_name)) {
    HV_LOGF(ERROR, "model name of %zu bytes does not fit in %zu", model_name.size(),
            sizeof(parameter->model_name));
    return false;
  }
  model_name_ = model_name;
  if (!attr_extractor_.Initialize(config, desc_helper, model_name_, this)) {
    HV_LOG(ERROR) << "failed in attr_extractor_.Initialize";
    return false;
  }
  const uint32_t length = attr_extractor_.GetOutputSizeList();
  // The callback writes feature_length_ values into the record, so a longer output must be refused
  // here.
  if (length == 0 || length > kMaxPersonFeatureLength) {
    HV_LOGF(ERROR, "feature length %u of %s is outside 1 to %u", length, model_name_.c_str(),
            kMaxPersonFeatureLength);
    HV_LOG(ERROR) << "failed in attr_extractor_.Initialize";
    // The generic extractor has already started at this point, so it is shut down before the
    // refusal is returned.
    attr_extractor_.Finalize();
    return false;
  }
  std::memset(parameter->model_name, 0, sizeof(parameter->model_name));
  std::memcpy(parameter->model_name, model_name_.data(), model_name_.size());
  feature_length_ = length;
  parameter->value = feature_length_;
  initialized_ = true;
  return true;
}

bool PersonReIdFeatureExtractor::Finalize() {
  initialized_ = false;
  attr_extractor_.Finalize();
  results_.Forget();
  return true;
}

bool PersonReIdFeatureExtractor::ExtractPersonAttr(
    const std::vector<Frame*>& frames, const std::vector<std::vector<PersonBox>>& boxes,
    std::vector<std::vector<HVFPersonAttr>>* results) {
  if (!results_.Begin(HV_HERE, initialized_, boxes, results)) return false;
  if (!attr_extractor_.ExtractPersonAttr(frames, boxes)) {
    HV_LOG(ERROR) << "failed in attr_extractor_.ExtractPersonAttr";
    return false;
  }
  return true;
}

// The name can be ignored, since a single extractor reports to this object.
bool PersonReIdFeatureExtractor::OnGenericAttrFinish(const char* /*model_name*/,
                                                     const AttrItemIndex* items, float** outputs,
                                                     uint32_t count) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  for (uint32_t j = 0; j < count; ++j) {
    HVFPersonAttr* record = results_.Find(HV_HERE, items[j]);
    if (record == nullptr) return false;
    const float* feature = outputs[0] + static_cast<size_t>(j) * feature_length_;
    double squares = 0.0;
    for (uint32_t k = 0; k < feature_length_; ++k) {
      record->values[k] = FiniteOrZero(feature[k]);
      // Sums the stored values, not the raw ones, so an entry replaced by FiniteOrZero cannot
      // spoil the norm. The sum is kept in double, where squares of large floats do not overflow.
      squares += static_cast<double>(record->values[k]) * record->values[k];
    }
    record->length = feature_length_;
    // A zero feature has no direction; it stays zero.
    if (squares > 0.0) {
      // For the output 3, 4 the sum is 25 and the norm 5, which stores 0.6 and 0.8.
      const double norm = std::sqrt(squares);
      for (uint32_t k = 0; k < feature_length_; ++k) {
        record->values[k] = static_cast<float>(record->values[k] / norm);
      }
    }
  }
  return true;
}

}  // namespace HVF
