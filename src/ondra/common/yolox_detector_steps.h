// The steps the YOLOX person and object detectors share around their engine: its creation from
// the configured inference engine, its start with the description's batch size and strides, and
// the walk over frames in batches of that size. Each detector supplies its engine type, config
// and decoding; lines are logged at the detector's own site.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hv_utility/logging/debug_log_string.h"
#include "ondra/common/log_site.h"
#include "ondra/inference_engine/inference_engine_helper.h"
#include "ondra/inference_engine/scripted_ie_factory.h"

namespace HVF {

// Makes the engine that tests (or the platform) installed for the configured inference engine.
template <typename Ie, typename Config>
bool CreateYoloXIe(const LogSite& site, const Config* config, std::unique_ptr<Ie>* ie,
                   std::string* folder_name) {
  int32_t kind = 0;
  InferenceEngineHelper::ChooseIe(config->inferenceEngine, &kind, folder_name);
  *ie = ScriptedIeFactory<Ie>::Create(kind);
  if (*ie != nullptr) return true;
  HV_LOG_AT(site, ERROR) << ::hv_utility::FormatLogText(
      "unsupported config for %u", static_cast<uint32_t>(config->inferenceEngine));
  return false;
}

// Initializes the engine for the chosen input size and reads its batch size and the strides.
template <typename Ie, typename Descriptor, typename Config>
bool StartYoloXIe(const LogSite& site, Ie* ie, const Descriptor& descriptor, const Config& config,
                  const std::string& model_path, uint32_t input_width, uint32_t input_height,
                  uint32_t* batch_size, std::vector<uint32_t>* strides) {
  if (!ie->Initialize(descriptor, config, model_path, input_width, input_height)) {
    HV_LOG_AT(site, ERROR) << "failed in ie_.Initialize";
    return false;
  }
  if (!ie->GetBatchSize(batch_size)) {
    HV_LOG_AT(site, ERROR) << "failed in ie_->GetBatchSize";
    return false;
  }
  if (!descriptor.GetStrideList(strides)) {
    HV_LOG_AT(site, ERROR) << "failed in model_descriptor.GetStrideList";
    return false;
  }
  return true;
}

// Calls run_batch(first, n) for consecutive batches of `batch_size` (above 0) of the `count`
// frames, the last one possibly shorter; stops at the first batch that fails.
template <typename RunBatch>
bool RunYoloXBatches(const LogSite& site, uint32_t count, uint32_t batch_size, RunBatch run_batch) {
  for (uint32_t first = 0; first < count; first += batch_size) {
    const uint32_t chunk = std::min(batch_size, count - first);
    if (!run_batch(first, chunk)) {
      HV_LOG_AT(site, ERROR) << ::hv_utility::FormatLogText(
          "failed in BatchInference for frames %u to %u", first, first + chunk - 1);
      return false;
    }
  }
  return true;
}

}  // namespace HVF
