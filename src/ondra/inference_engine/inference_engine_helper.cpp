/*
 * Accepts or refuses a requested inference engine and answers the device and precision queries
 * with a constant 0, as ncnn on the CPU is all that runs here.
 */
#include "ondra/inference_engine/inference_engine_helper.h"

#include "hv_utility/logging/log_message.h"

namespace HVF {
namespace InferenceEngineHelper {

bool ChooseIe(int32_t requested, int32_t* chosen, std::string* folder_name) {
  // Both accepted values end up as ncnn: a software DNN request is redirected, not refused.
  if (requested != HVF_IE_SOFTWARE_DNN && requested != HVF_IE_NCNN) {
    HV_LOG(ERROR) << "unsupported ie " << requested;
    return false;
  }
  *chosen = kNcnnEngine;
  *folder_name = kNcnnFolderName;
  return true;
}

int32_t ProbInferenceEngine(const HVFConfig* config) {
  int32_t chosen = config->inferenceEngine;
  std::string folder_name;
  // Only the verdict matters, so both outputs are scratch. A refused engine is logged in ChooseIe
  // and again below.
  if (ChooseIe(config->inferenceEngine, &chosen, &folder_name)) return 0;
  HV_LOG(ERROR) << "unsupported ie" << static_cast<int32_t>(config->inferenceEngine);
  return kUnsupportedEngine;
}

int32_t QueryOpenvinoVpuCount(TargetDevice target) {
  // The target is written as one raw byte, not as decimal digits.
  HV_LOG(ERROR) << "unsupported openvino target = " << static_cast<char>(target);
  return 0;
}

int32_t QueryPrecisionSupport(const void*) { return 0; }

int32_t QueryDeviceSupport(const void*) { return 0; }

}  // namespace InferenceEngineHelper
}  // namespace HVF
