/*
 * Scores near-infrared faces with one network and turns each score into a decision. Initialize
 * asks the catalogue for the model name, sets the network up with this object as its callback and
 * reports the name to the caller. ExtractFaceAttr binds results_ to the caller's lists before it
 * runs the network, and OnGenericAttrFinish writes decision and score into the bound records. Both
 * refuse to work until Initialize has succeeded.
 */
#include "ondra/face_attribute_extractor/insight_face/face_nir_antispoofing.h"

#include <cmath>
#include <cstring>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/common/model_desc_helper.h"

namespace HVF {

NirAntispoofing::~NirAntispoofing() { Finalize(); }

bool NirAntispoofing::Initialize(const HVFFaceAttrConfig* config, ModelDescHelper* desc_helper,
                                 FaceAttrParameter* parameter) {
  Finalize();
  if (config == nullptr || desc_helper == nullptr || parameter == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  std::memset(parameter->model_name, 0, sizeof(parameter->model_name));
  std::string model_name;
  if (!desc_helper->GetNirAntispoofingModelName(config->nir_antispoofing_model_id, &model_name)) {
    HV_LOG(ERROR) << "failed in desc_helper.GetNirAntispoofingModelName";
    return false;
  }
  // The name goes out in a fixed field with its terminator.
  if (model_name.size() >= sizeof(parameter->model_name)) {
    HV_LOGF(ERROR, "model name of %zu bytes does not fit in %zu", model_name.size(),
            sizeof(parameter->model_name));
    return false;
  }
  model_name_ = model_name;
  if (!generic_attr_extractor_.Initialize(config, desc_helper, model_name_, this)) {
    HV_LOG(ERROR) << "failed in attr_extractor_.Initialize";
    return false;
  }
  const std::vector<uint32_t>& sizes = generic_attr_extractor_.GetOutputSizes();
  // Just the first output's size is compared, so further outputs of any size are accepted. The
  // size test keeps the range empty when there are no outputs, where begin() + 1 would run past
  // the end.
  const std::string mismatch = DescribeOutputSizeMismatch(
      model_name_, std::vector<uint32_t>(sizes.begin(), sizes.begin() + (sizes.empty() ? 0 : 1)),
      {kValuesPerFace});
  if (!mismatch.empty()) {
    HV_LOG(ERROR) << mismatch;
    HV_LOG(ERROR) << "failed in attr_extractor_.Initialize";
    return false;
  }
  // No terminator is copied: it comes from the zeros written at the start, and the length check
  // above leaves room for at least one.
  std::memcpy(parameter->model_name, model_name_.data(), model_name_.size());
  values_per_face_ = kValuesPerFace;
  initialized_ = true;
  return true;
}

bool NirAntispoofing::Finalize() {
  initialized_ = false;
  generic_attr_extractor_.Finalize();
  results_.Forget();
  return true;
}

bool NirAntispoofing::ExtractFaceAttr(const std::vector<Frame*>& frames,
                                      const std::vector<std::vector<FaceBox>>& boxes,
                                      std::vector<std::vector<HVFFaceAttr>>* results) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // Binding comes first because OnGenericAttrFinish finds the records through results_.
  if (!results_.Reset(boxes, results)) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  if (!generic_attr_extractor_.ExtractFaceAttr(frames, boxes)) {
    HV_LOG(ERROR) << "failed in generic_attr_extractor_.ExtractFaceAttr";
    return false;
  }
  return true;
}

bool NirAntispoofing::OnGenericAttrFinish(const char* /*model_name*/, const AttrItemIndex* items,
                                          float** outputs, uint32_t count) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  for (uint32_t n = 0; n < count; ++n) {
    HVFFaceAttr* record = results_.At(items[n]);
    if (record == nullptr) {
      HV_LOGF(ERROR, "no result record for item (%u, %u)", items[n].first, items[n].second);
      return false;
    }
    // Faces follow each other in steps of eight values, so face 2 has its score at index 16.
    const float score = outputs[0][static_cast<size_t>(n) * values_per_face_];
    // Not a number is not above the threshold: decision 1, as for 0.5. Only a finite score is
    // kept.
    record->nir_decision = score > threshold_ ? 0 : 1;
    // The decision is taken from the raw score, so positive infinity gives decision 0 there
    // although 0 is stored here.
    record->nir_score = std::isfinite(score) ? score : 0.0f;
  }
  return true;
}

}  // namespace HVF
