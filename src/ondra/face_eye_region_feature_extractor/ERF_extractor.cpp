/*
 * Judges eyes, eyebrows and glasses by running one network over two patches of the warped face and
 * merging both answers into the face's record. RunExtraction sets second_pass_ before each run,
 * and DecodeItem reads it to decide whether to start the verdicts or combine with them. The first
 * patch must therefore be decoded before the second.
 */
#include "ondra/face_eye_region_feature_extractor/ERF_extractor.h"

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/attribute_engine/face_attr_results.h"

namespace HVF {

namespace {

constexpr char kEyeRegionModel[] = "ERF";
constexpr size_t kEyeRegionNameWidth = 8;
constexpr uint32_t kEyeRegionOutputCount = 3;
constexpr uint32_t kEyeRegionValuesPerOutput = 2;
constexpr uint32_t kEyeWarpWidth = 96;
constexpr uint32_t kEyeWarpHeight = 48;
// Given as x, y, width and height within the 96 x 48 warp. This patch covers columns 24 to 47 and
// the other 48 to 71, both on rows 24 to 47, so they meet at the middle without overlapping.
constexpr CropRect kFirstEyePatch{24, 24, 24, 24};
constexpr CropRect kSecondEyePatch{48, 24, 24, 24};

}  // namespace

FaceEyeExtractor::FaceEyeExtractor() = default;

FaceEyeExtractor::~FaceEyeExtractor() = default;

bool FaceEyeExtractor::ChooseModelName(const HVFFaceAttrConfig& /*config*/,
                                       ModelDescHelper* /*desc_helper*/, std::string* name) {
  *name = kEyeRegionModel;
  return true;
}

bool FaceEyeExtractor::CheckOutputSizes(const std::vector<uint32_t>& sizes) {
  // Both the number of outputs and each size must match, because DecodeItem reads two values from
  // each of three outputs without checking.
  if (sizes != std::vector<uint32_t>(kEyeRegionOutputCount, kEyeRegionValuesPerOutput)) {
    HV_LOGF(ERROR, "%s needs %u outputs of %u values", model_name().c_str(), kEyeRegionOutputCount,
            kEyeRegionValuesPerOutput);
    return false;
  }
  return true;
}

bool FaceEyeExtractor::Configure(const HVFFaceAttrConfig& /*config*/,
                                 FaceAttrParameter* parameter) {
  if (!WritePaddedModelName(model_name(), kEyeRegionNameWidth, parameter)) return false;
  HV_LOG(INFO) << "Initialize successfully!";
  return true;
}

bool FaceEyeExtractor::RunExtraction(const std::vector<Frame*>& frames,
                                     const std::vector<std::vector<FaceBox>>& boxes) {
  for (bool second : {false, true}) {
    second_pass_ = second;
    if (!attr_extractor_.ExtractFaceAttrByWarpAndCrop(frames, boxes, kEyeWarpWidth, kEyeWarpHeight,
                                                      second ? kSecondEyePatch : kFirstEyePatch)) {
      HV_LOG(ERROR) << "failed in generic_attr_extractor_.ExtractFaceAttrByWarpAndCrop";
      return false;
    }
  }
  return true;
}

void FaceEyeExtractor::DecodeItem(float* const* outputs, uint32_t item, HVFFaceAttr* record) {
  const float* eye = ItemOutput(outputs, 0, item);      // open, closed
  const float* eyebrow = ItemOutput(outputs, 1, item);  // visible, invisible
  const float* glasses = ItemOutput(outputs, 2, item);  // glasses, none
  FaceEyeRegionFeatures& region = record->eye_region;
  float* scores = second_pass_ ? region.second_patch_scores : region.first_patch_scores;
  // The stored scores are those of closed eyes, invisible eyebrows and present glasses, whichever
  // class wins.
  scores[0] = eye[1];
  scores[1] = eyebrow[1];
  scores[2] = glasses[0];
  if (!second_pass_) {
    region.eyes_open = eye[0] > eye[1];
    region.eyebrows_visible = eyebrow[0] > eyebrow[1];
    region.glasses = glasses[0] > glasses[1];
    return;
  }
  // Eyes and eyebrows need both patches to agree, while glasses in either patch are enough. Eye
  // scores of 0.8 and 0.2, then 0.3 and 0.7, end as not open. A tie counts as false for its patch.
  region.eyes_open = region.eyes_open && eye[0] > eye[1];
  region.eyebrows_visible = region.eyebrows_visible && eyebrow[0] > eyebrow[1];
  region.glasses = region.glasses || glasses[0] > glasses[1];
}

}  // namespace HVF
