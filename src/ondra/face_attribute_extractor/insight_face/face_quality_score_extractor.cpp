/*
 * Supplies the quality-specific steps of a network extractor whose general flow lives in its base
 * class. The configuration picks the ordinary or the masked model, and masked_ remembers the
 * choice so that DecodeItem applies the thresholds belonging to that model. Each face gets its raw
 * score and a level from 0 to 2.
 */
#include "ondra/face_attribute_extractor/insight_face/face_quality_score_extractor.h"

#include <cmath>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/attribute_engine/face_attr_results.h"

namespace HVF {

namespace {

constexpr char kQualityModel[] = "FQE";
constexpr char kMaskedQualityModel[] = "FQE_M";
constexpr size_t kQualityNameWidth = 8;

// A score must be strictly above a threshold to reach its level.
constexpr float kQualityLevel2Above = 0.9105537f;
constexpr float kQualityLevel1Above = 0.641017f;
constexpr float kMaskedQualityLevel2Above = 0.83362764f;
constexpr float kMaskedQualityLevel1Above = 0.42146465f;

}  // namespace

FaceQualityScoreExtractor::FaceQualityScoreExtractor() = default;

FaceQualityScoreExtractor::~FaceQualityScoreExtractor() = default;

// Tests the higher threshold first, so the first match is the highest level reached. A score of
// 0.85 is level 1 for the ordinary model but level 2 for the masked one, and a score equal to a
// threshold stays below it.
int32_t FaceQualityScoreExtractor::QualityLevel(float score, bool masked) {
  const float level2 = masked ? kMaskedQualityLevel2Above : kQualityLevel2Above;
  const float level1 = masked ? kMaskedQualityLevel1Above : kQualityLevel1Above;
  if (score > level2) return 2;
  if (score > level1) return 1;
  return 0;
}

bool FaceQualityScoreExtractor::ChooseModelName(const HVFFaceAttrConfig& config,
                                                ModelDescHelper* /*desc_helper*/,
                                                std::string* name) {
  masked_ = config.use_masked_quality;
  *name = masked_ ? kMaskedQualityModel : kQualityModel;
  return true;
}

// One value per item is enough for DecodeItem, since index `item` then lies within output 0.
// Larger sizes and extra outputs pass.
bool FaceQualityScoreExtractor::CheckOutputSizes(const std::vector<uint32_t>& sizes) {
  if (sizes.empty() || sizes[0] < 1) {
    HV_LOGF(ERROR, "%s needs a first output of at least 1 value", model_name().c_str());
    return false;
  }
  return true;
}

bool FaceQualityScoreExtractor::Configure(const HVFFaceAttrConfig& /*config*/,
                                          FaceAttrParameter* parameter) {
  if (!WritePaddedModelName(model_name(), kQualityNameWidth, parameter)) return false;
  parameter->value = attr_extractor_.GetOutputSizeList();
  return true;
}

void FaceQualityScoreExtractor::DecodeItem(float* const* outputs, uint32_t item,
                                           HVFFaceAttr* record) {
  // Value `item` of output 0, whatever the output's size per item.
  float score = outputs[0][item];
  // Replacing the score before the level is computed also gives level 0, as both thresholds of
  // either model are positive. Otherwise positive infinity would reach level 2.
  if (!std::isfinite(score)) {
    HV_LOGF(WARNING, "non-finite quality score of %s taken as 0", model_name().c_str());
    score = 0.0f;
  }
  record->quality_score = score;
  record->quality_level = QualityLevel(score, masked_);
}

}  // namespace HVF
