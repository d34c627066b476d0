/*
 * Binds a network run to the result records of one call. Initialize asks the derived class for a
 * model name, brings up the generic extractor with this object as its callback, and lets the
 * derived class accept the outputs and take its settings. ExtractFaceAttr then rebuilds the
 * records and publishes them through results_, and the generic extractor calls back into
 * OnGenericAttrFinish, which finds each item's record and has DecodeItem fill it.
 */
#include "ondra/attribute_engine/face_network_attr_extractor.h"

#include "hv_utility/logging/log_message.h"
#include "ondra/attribute_engine/face_attr_results.h"

namespace HVF {

FaceNetworkAttrExtractor::FaceNetworkAttrExtractor() = default;

// The qualified name makes plain that only this class's Finalize runs: derived parts are already
// destroyed here, so their overrides cannot be reached. A derived class must release its own state
// itself.
FaceNetworkAttrExtractor::~FaceNetworkAttrExtractor() { FaceNetworkAttrExtractor::Finalize(); }

bool FaceNetworkAttrExtractor::Initialize(const HVFFaceAttrConfig* config,
                                          ModelDescHelper* desc_helper,
                                          FaceAttrParameter* parameter) {
  // A virtual call, so a derived class's override also runs at the start of each Initialize.
  Finalize();
  if (config == nullptr || desc_helper == nullptr || parameter == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  std::string name;
  if (!ChooseModelName(*config, desc_helper, &name)) return false;
  model_name_ = name;
  // The generic extractor keeps `this` as its callback, so this object must stay at its address
  // while the model is up.
  if (!attr_extractor_.Initialize(config, desc_helper, model_name_, this)) {
    HV_LOG(ERROR) << "failed in attr_extractor_.Initialize";
    return false;
  }
  // The sizes are checked first, so Configure runs only for a model whose outputs DecodeItem can
  // read. If either refuses, the loaded model is released again.
  if (!CheckOutputSizes(attr_extractor_.GetOutputSizes()) || !Configure(*config, parameter)) {
    attr_extractor_.Finalize();
    return false;
  }
  initialized_ = true;
  return true;
}

bool FaceNetworkAttrExtractor::Finalize() {
  initialized_ = false;
  attr_extractor_.Finalize();
  results_ = nullptr;
  return true;
}

bool FaceNetworkAttrExtractor::ExtractFaceAttr(const std::vector<Frame*>& frames,
                                               const std::vector<std::vector<FaceBox>>& boxes,
                                               std::vector<std::vector<HVFFaceAttr>>* results) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (results == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  // Done before the run because the callback looks records up by index. If a batch fails, faces
  // not yet decoded keep their zero-filled records.
  RebuildFaceAttrResults(boxes, results);
  results_ = results;
  const bool ok = RunExtraction(frames, boxes);
  // Cleared on success and failure alike, since the lists belong to the caller and may be gone
  // after this call.
  results_ = nullptr;
  return ok;
}

bool FaceNetworkAttrExtractor::RunExtraction(const std::vector<Frame*>& frames,
                                             const std::vector<std::vector<FaceBox>>& boxes) {
  if (!attr_extractor_.ExtractFaceAttr(frames, boxes)) {
    HV_LOG(ERROR) << "failed in generic_attr_extractor_.ExtractFaceAttr";
    return false;
  }
  return true;
}

bool FaceNetworkAttrExtractor::OnGenericAttrFinish(const char* /*model_name*/,
                                                   const AttrItemIndex* items, float** outputs,
                                                   uint32_t count) {
  if (!initialized_ || results_ == nullptr) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  for (uint32_t j = 0; j < count; ++j) {
    // An index without a record stops the batch here; items decoded before it keep their values.
    if (!FaceAttrResultExists(__func__, *results_, items[j].first, items[j].second)) return false;
    DecodeItem(outputs, j, &(*results_)[items[j].first][items[j].second]);
  }
  return true;
}

// Gives 1 until a model is up, the generic extractor's default.
uint32_t FaceNetworkAttrExtractor::GetBatchSize() { return attr_extractor_.GetBatchSize(); }

// With 3 values per item, item 2 starts at offset 6. The multiplication is done in size_t, and
// `output` must be below the number of declared outputs, which is not checked here.
const float* FaceNetworkAttrExtractor::ItemOutput(float* const* outputs, uint32_t output,
                                                  uint32_t item) const {
  return outputs[output] + static_cast<size_t>(item) * attr_extractor_.GetOutputSizes()[output];
}

}  // namespace HVF
