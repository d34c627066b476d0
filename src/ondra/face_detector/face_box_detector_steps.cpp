#include "ondra/face_detector/face_box_detector_steps.h"

#include <cmath>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_from.h"
#include "ondra/inference_engine/inference_engine_helper.h"

namespace HVF {

bool ChooseDetectorIe(const HVFDetectorConfig* config, std::string* folder_name) {
  int32_t chosen = -1;
  InferenceEngineHelper::ChooseIe(config->inferenceEngine, &chosen, folder_name);
  if (chosen != InferenceEngineHelper::kNcnnEngine) {
    HV_LOGF_FROM("CreateIE", ERROR, "unsupported config for %u",
                 static_cast<uint32_t>(config->inferenceEngine));
    return false;
  }
  return true;
}

bool IsFiniteFaceBox(const FaceBox& box) {
  return std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(box.xe) &&
         std::isfinite(box.ye) && std::isfinite(box.score);
}

}  // namespace HVF
