/*
 * Implements the steps that the face box detectors and their ncnn engines have in common. A
 * detector first settles on the engine folder; an engine then validates its one-frame request and
 * reports the size of its feature maps; decoded boxes finally pass the finiteness check,
 * suppression and the mapping onto the frame. The functions keep no state, and the checks log a
 * reason before they refuse.
 */
#include "ondra/face_detector/face_box_detector_steps.h"

#include <cmath>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_from.h"
#include "ondra/api/frame.h"
#include "ondra/common/detection_utils.h"
#include "ondra/frame_pool/cpu/cpu_frame.h"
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

// Suppression runs while the boxes are still in network input coordinates; the bound check needs
// frame coordinates and so has to follow the scaling.
void FinishCropBoxes(std::vector<FaceBox>* boxes, float nms_threshold, uint32_t input_w,
                     uint32_t input_h, const CropRect& crop, Frame* frame) {
  std::vector<FaceBox> kept;
  NmsFaceBoxes(boxes, 0, &kept, nms_threshold);
  boxes->swap(kept);
  ScaleFaceBoxesToFrame(boxes, input_w, input_h, crop);
  DropBoxesBeyondFrameBound(boxes, frame->GetWidth(), frame->GetHeight());
}

bool IsFiniteFaceBox(const FaceBox& box) {
  return std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(box.xe) &&
         std::isfinite(box.ye) && std::isfinite(box.score);
}

CpuFrame* PredictRequestFrame(const LogSite& site, Frame** frames, const CropRect* rects,
                              uint32_t count) {
  if (count != 1) {
    HV_LOG_AT(site, ERROR) << ::hv_utility::FormatLogText("invalid frame count = %u", count);
    return nullptr;
  }
  if (frames == nullptr || frames[0] == nullptr || rects == nullptr) {
    HV_LOG_AT(site, ERROR) << "invalid argument, null pointer";
    return nullptr;
  }
  // The cast yields null for a frame that is not a CpuFrame, which turns a wrong frame type into a
  // logged refusal.
  CpuFrame* frame = dynamic_cast<CpuFrame*>(frames[0]);
  if (frame == nullptr) {
    HV_LOG_AT(site, ERROR) << "unsupported frame type";
    return nullptr;
  }
  return frame;
}

bool ReadStrideFeatureSize(const LogSite& site, bool inited, const std::vector<uint32_t>& widths,
                           const std::vector<uint32_t>& heights, uint32_t stride_index,
                           uint32_t* width, uint32_t* height) {
  if (!inited) {
    HV_LOG_AT(site, ERROR) << "non-inited";
    return false;
  }
  // The index is checked against `widths` alone, so `heights` must be just as long. On refusal the
  // outputs are left untouched.
  if (stride_index >= widths.size()) {
    HV_LOG_AT(site, ERROR) << ::hv_utility::FormatLogText("invalid stride idx = %u", stride_index);
    return false;
  }
  *width = widths[stride_index];
  *height = heights[stride_index];
  return true;
}

}  // namespace HVF
