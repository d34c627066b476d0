/*
 * Runs one network over the face boxes and writes a yes/no decision and a probability for each of
 * its outputs into the caller's records. Initialize loads the network, with this object as its
 * callback, and checks the output sizes. ExtractFaceAttr then rebuilds the result lists and starts
 * the network, and OnGenericAttrFinish decodes each batch into the records found through results_.
 * Extraction and decoding are both refused until Initialize has succeeded.
 */
#include "ondra/face_attribute_extractor/insight_face/face_mask_occlusion_extractor.h"

#include <string>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/attribute_engine/face_attr_model_desc.h"
#include "ondra/common/math_utils.h"

namespace HVF {

namespace {

constexpr char kMaskOcclusionModelName[] = "FMD";

// Outputs 0-3 report their decision set with the first class, the face-mask output with the
// second.
uint32_t MaskOcclusionSetClass(uint32_t decision) { return decision == kFaceMaskEntry ? 1 : 0; }

}  // namespace

FaceMaskOcclusionExtractor::~FaceMaskOcclusionExtractor() { Finalize(); }

bool FaceMaskOcclusionExtractor::Initialize(const HVFFaceAttrConfig* config,
                                            ModelDescHelper* desc_helper,
                                            FaceAttrParameter* parameter) {
  // Drops any earlier network first, so a repeated Initialize that fails leaves the extractor
  // uninitialized.
  Finalize();
  if (config == nullptr || desc_helper == nullptr || parameter == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  if (!generic_attr_extractor_.Initialize(config, desc_helper, kMaskOcclusionModelName, this)) {
    HV_LOG(ERROR) << "failed in attr_extractor_.Initialize";
    return false;
  }
  // The network has to declare kOcclusionEntryCount outputs of two values each. The callback
  // indexes outputs[k] and the values behind it without further checks, so it relies on this one.
  const std::string mismatch =
      DescribeOutputSizeMismatch(kMaskOcclusionModelName, generic_attr_extractor_.GetOutputSizes(),
                                 std::vector<uint32_t>(kOcclusionEntryCount, kClassValues));
  if (!mismatch.empty()) {
    HV_LOG(ERROR) << mismatch;
    HV_LOG(ERROR) << "failed in attr_extractor_.Initialize";
    return false;
  }
  WriteShortModelName(kMaskOcclusionModelName, parameter);
  initialized_ = true;
  return true;
}

bool FaceMaskOcclusionExtractor::Finalize() {
  initialized_ = false;
  generic_attr_extractor_.Finalize();
  // The lists belong to the caller and are merely forgotten here, not emptied.
  results_.Forget();
  return true;
}

bool FaceMaskOcclusionExtractor::ExtractFaceAttr(const std::vector<Frame*>& frames,
                                                 const std::vector<std::vector<FaceBox>>& boxes,
                                                 std::vector<std::vector<HVFFaceAttr>>* results) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // Rebuilding comes before the run because the callback stores its decisions in these lists.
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

bool FaceMaskOcclusionExtractor::OnGenericAttrFinish(const char* /*model_name*/,
                                                     const AttrItemIndex* items, float** outputs,
                                                     uint32_t count) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // Each pass handles one face across all outputs. A missing record ends the batch with false,
  // while faces already decoded keep their decisions.
  for (uint32_t n = 0; n < count; ++n) {
    HVFFaceAttr* record = results_.At(items[n]);
    if (record == nullptr) {
      HV_LOGF(ERROR, "no result record for item (%u, %u)", items[n].first, items[n].second);
      return false;
    }
    // Each output holds two values per face, so face 3 uses positions 6 and 7 of every output.
    const size_t offset = static_cast<size_t>(n) * kClassValues;
    // All outputs of the face are checked before anything is written, so a single bad value leaves
    // the whole block untouched instead of half filled.
    bool finite = true;
    for (uint32_t k = 0; k < kOcclusionEntryCount; ++k) {
      finite = finite && AllFinite(outputs[k] + offset, kClassValues);
    }
    // A face whose values are not all numbers keeps no decision rather than a made-up one.
    if (!finite) {
      HV_LOGF(WARNING, "non-finite output of %s for item (%u, %u)", kMaskOcclusionModelName,
              items[n].first, items[n].second);
      continue;
    }
    FaceMaskOcclusion* block = &record->mask_occlusion;
    for (uint32_t k = 0; k < kOcclusionEntryCount; ++k) {
      const float* values = outputs[k] + offset;
      // With values {2, 0}, an output whose set class is 0 gives true with a probability of about
      // 0.88. The face-mask output, whose set class is 1, gives false with about 0.12 for the same
      // values.
      const uint32_t set = MaskOcclusionSetClass(k);
      float probabilities[kClassValues] = {values[0], values[1]};
      SoftmaxInPlace(probabilities, kClassValues);
      // The decision compares the raw values and the softmax supplies just the score. Equal values
      // give false with a score of 0.5. The score belongs to the set class even when the decision
      // is false, so a low score means a confident no.
      block->occluded[k] = values[set] > values[1 - set];
      block->occlusion_scores[k] = probabilities[set];
    }
  }
  return true;
}

}  // namespace HVF
