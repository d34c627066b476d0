// Steps that the face box detectors share: the choice of the inference engine, the walk over
// frames in inference-sized groups, the last check on a decoded box, and what their ncnn engines
// check of a request and of the maps a run left.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "hv_utility/logging/log_from.h"
#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"
#include "ondra/common/log_site.h"
#include "ondra/inference_engine/ncnn_model_files.h"

namespace HVF {

// The engine folder name for the configured inference engine when the engine is the one the
// detectors build (ncnn); otherwise logs "unsupported config for %u" in the name of `CreateIE`.
bool ChooseDetectorIe(const HVFDetectorConfig* config, std::string* folder_name);

// Calls run_group(first, n) for consecutive groups of `batch_size` of the `count` frames, the
// last one possibly shorter; stops at the first group that fails.
template <typename RunGroup>
bool ForEachFrameGroup(uint32_t count, uint32_t batch_size, RunGroup run_group) {
  const uint64_t step = batch_size == 0 ? 1 : batch_size;
  for (uint64_t first = 0; first < count; first += step) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(step, count - first));
    if (!run_group(static_cast<uint32_t>(first), n)) return false;
  }
  return true;
}

// Looks up in the description the blob index of `name`, which the description's key `field`
// gives; when there is none, logs `failure` in the name of Initialize and refuses the field
// (RefuseBlobField: last error 19).
template <typename Description, typename Index>
bool LookUpDescribedBlob(Description* description, const std::string& field,
                         const std::string& name, Index* index, const std::string& failure) {
  if (description->GetNameToID(name, index)) return true;
  HV_LOG_FROM("Initialize", ERROR) << failure;
  return RefuseBlobField("Initialize", field, "\"" + name + "\" has no blob index in name_to_id");
}

// A network output can make any corner infinite or NaN; such a box is no face.
bool IsFiniteFaceBox(const FaceBox& box);

class CpuFrame;
class Frame;

// The last steps on the boxes a network found in one crop of `frame`: overlapping boxes
// suppressed (intersection over union above `nms_threshold`), the rest mapped from the
// input_w x input_h network input onto the frame, and those beyond the frame bound
// (kMaxBoxInFrameSides) dropped.
void FinishCropBoxes(std::vector<FaceBox>* boxes, float nms_threshold, uint32_t input_w,
                     uint32_t input_h, const CropRect& crop, Frame* frame);

// The frame of an engine's one-frame Predict request; only frames held in main memory exist in
// these engines. Null, with the reason logged at `site`, for any other request.
CpuFrame* PredictRequestFrame(const LogSite& site, Frame** frames, const CropRect* rects,
                              uint32_t count);

// Runs `task` on the engine's inference thread.
template <typename AsyncHelper, typename Task>
bool RunPredictTask(const LogSite& site, AsyncHelper* async_helper, Task task) {
  if (!async_helper->RunTask(task)) {
    HV_LOG_AT(site, ERROR) << "failed in RunTask";
    return false;
  }
  return true;
}

// The size of the feature map of `stride_index` that the engine's last run left.
bool ReadStrideFeatureSize(const LogSite& site, bool inited, const std::vector<uint32_t>& widths,
                           const std::vector<uint32_t>& heights, uint32_t stride_index,
                           uint32_t* width, uint32_t* height);

}  // namespace HVF
