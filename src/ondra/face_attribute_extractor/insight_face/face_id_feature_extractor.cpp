/*
 * Supplies the model-specific steps that FaceNetworkAttrExtractor leaves open for identity
 * features: choosing the model, checking its output size, and copying each face's feature into its
 * record. Configure stores the feature length and the normalization choice, and DecodeItem depends
 * on both, so it has to run before any face is decoded.
 */
#include "ondra/face_attribute_extractor/insight_face/face_id_feature_extractor.h"

#include <cmath>
#include <cstring>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/attribute_engine/face_attr_results.h"
#include "ondra/common/model_desc_helper.h"

namespace HVF {

FaceIdFeatureExtractor::FaceIdFeatureExtractor() = default;

FaceIdFeatureExtractor::~FaceIdFeatureExtractor() = default;

bool FaceIdFeatureExtractor::ChooseModelName(const HVFFaceAttrConfig& config,
                                             ModelDescHelper* desc_helper, std::string* name) {
  if (!desc_helper->GetFaceIdFeatureModelName(config.feature_model_id, name)) {
    HV_LOG(ERROR) << "failed in desc_helper.GetFaceIdFeatureModelName";
    return false;
  }
  // Checked before anything is loaded: the name goes into a fixed field with its terminator.
  if (name->size() + 1 > kModelNameSize) {
    HV_LOGF(ERROR, "model name of %zu bytes does not fit %u bytes with its terminator",
            name->size(), kModelNameSize);
    return false;
  }
  return true;
}

// Looks at the first output alone, the one DecodeItem reads. The upper limit matters because a
// whole feature is copied into the record's array.
bool FaceIdFeatureExtractor::CheckOutputSizes(const std::vector<uint32_t>& sizes) {
  if (sizes.empty() || sizes[0] < 1 || sizes[0] > kMaxFaceFeatureLength) {
    HV_LOGF(ERROR, "feature length = %u for %s, expected 1 to %u", sizes.empty() ? 0u : sizes[0],
            model_name().c_str(), kMaxFaceFeatureLength);
    return false;
  }
  return true;
}

bool FaceIdFeatureExtractor::Configure(const HVFFaceAttrConfig& config,
                                       FaceAttrParameter* parameter) {
  if (!WriteTerminatedModelName(model_name(), parameter)) return false;
  feature_length_ = attr_extractor_.GetOutputSizeList();
  // Tells the caller how many values each feature will have.
  parameter->value = feature_length_;
  normalize_feature_ = config.normalize_feature;
  return true;
}

void FaceIdFeatureExtractor::DecodeItem(float* const* outputs, uint32_t item, HVFFaceAttr* record) {
  HVFFeatureVector& feature = record->feature;
  std::memcpy(feature.values, ItemOutput(outputs, 0, item), feature_length_ * sizeof(float));
  feature.length = feature_length_;
  // Non-finite values are replaced before normalization. A single NaN left in place would make the
  // norm NaN, and NormalizeFeature would then return without scaling the feature.
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < feature_length_; ++i) {
    if (!std::isfinite(feature.values[i])) {
      feature.values[i] = 0.0f;
      ++dropped;
    }
  }
  if (dropped > 0) HV_LOGF(WARNING, "%u non-finite feature values set to 0", dropped);
  if (normalize_feature_) NormalizeFeature(feature.values, feature_length_);
}

// Divides by the Euclidean norm: {3, 4} has sum 25 and norm 5 and becomes {0.6, 0.8}. Summing in
// double keeps large values from overflowing, as 1e20 squared is beyond the range of float.
void FaceIdFeatureExtractor::NormalizeFeature(float* values, uint32_t length) {
  double sum = 0.0;
  for (uint32_t i = 0; i < length; ++i) sum += static_cast<double>(values[i]) * values[i];
  const double norm = std::sqrt(sum);
  // Written as a negation so that a NaN norm is caught along with zero. In these cases the values
  // stay as they are.
  if (!(norm > 0.0) || !std::isfinite(norm)) return;
  const double inverse = 1.0 / norm;
  for (uint32_t i = 0; i < length; ++i) values[i] = static_cast<float>(values[i] * inverse);
}

}  // namespace HVF
