/*
 * Turns the outputs of a landmark model into five points in frame coordinates for each face. The
 * base class FaceNetworkAttrExtractor drives the work, and this class overrides its steps. Mapping
 * a point back needs the face's box, which DecodeItem is not given, so RunExtraction and
 * OnGenericAttrFinish park pointers to the boxes and to the batch's items in members while the
 * base runs. DecodeItem joins the two to find the box.
 */
#include "ondra/face_attribute_extractor/insight_face/face_landmark_extractor.h"

#include <cmath>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/attribute_engine/face_attr_results.h"
#include "ondra/common/detection_utils.h"
#include "ondra/common/model_desc_helper.h"

namespace HVF {

namespace {

constexpr int32_t kLandmarkSeparateIdBase = 100;
constexpr int32_t kLandmarkSeparateEngine = 5;
constexpr uint8_t kLandmarkSeparateDevice = 9;
constexpr int32_t kLandmarkFirstSeparateEngine = 10;
constexpr int32_t kLandmarkLastSeparateEngine = 13;
// Position j here receives the j-th (x, y) pair of the model's output, so the order of this list
// is part of the output format and must not be changed by itself.
constexpr HVFPoint FaceLandmarks::*const kLandmarkPoints[] = {
    &FaceLandmarks::eyeLeft, &FaceLandmarks::eyeRight, &FaceLandmarks::nose,
    &FaceLandmarks::mouthLeft, &FaceLandmarks::mouthRight};

}  // namespace

FaceLandmarkExtractor::FaceLandmarkExtractor() = default;

FaceLandmarkExtractor::~FaceLandmarkExtractor() = default;

// Shifts the id by 100 for engines 10 to 13, and for engine 5 when the device is 9. With engine
// 11, id 3 becomes 103, while with engine 5 on another device it stays 3. Ids from 100 up pass
// unchanged, so an id that is already shifted is not shifted twice.
int32_t FaceLandmarkExtractor::LandmarkModelId(const HVFConfig& config, int32_t model_id) {
  const int32_t engine = static_cast<int32_t>(config.inferenceEngine);
  const bool separate =
      (engine == kLandmarkSeparateEngine &&
       static_cast<uint8_t>(config.targetDevice) == kLandmarkSeparateDevice) ||
      (engine >= kLandmarkFirstSeparateEngine && engine <= kLandmarkLastSeparateEngine);
  if (separate && model_id < kLandmarkSeparateIdBase) return model_id + kLandmarkSeparateIdBase;
  return model_id;
}

bool FaceLandmarkExtractor::ChooseModelName(const HVFFaceAttrConfig& config,
                                            ModelDescHelper* desc_helper, std::string* name) {
  const int32_t id = LandmarkModelId(config, config.landmark_model_id);
  if (!desc_helper->GetFaceLandmarkModelName(id, name)) {
    HV_LOG(ERROR) << "failed in desc_helper.GetFaceLandmarkModelName";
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

// Each output has to hold five pairs, because DecodeItem reads the same positions from all of them
// and averages.
bool FaceLandmarkExtractor::CheckOutputSizes(const std::vector<uint32_t>& sizes) {
  if (sizes.empty()) {
    HV_LOGF(ERROR, "%s has no output", model_name().c_str());
    return false;
  }
  for (uint32_t size : sizes) {
    if (size != kLandmarkValues) {
      HV_LOGF(ERROR, "output size = %u of %s, expected %u", size, model_name().c_str(),
              kLandmarkValues);
      return false;
    }
  }
  return true;
}

bool FaceLandmarkExtractor::Configure(const HVFFaceAttrConfig& /*config*/,
                                      FaceAttrParameter* parameter) {
  uint32_t width = 0;
  uint32_t height = 0;
  if (!attr_extractor_.GetInputSize(&width, &height)) {
    HV_LOG(ERROR) << "failed in attr_extractor_.GetInputSize";
    return false;
  }
  input_size_ = width;
  if (!WriteTerminatedModelName(model_name(), parameter)) return false;
  // Serves as the divisor of the mean in DecodeItem, which gives up on a count of 0.
  output_count_ = attr_extractor_.GetOutputCount();
  return true;
}

// The boxes belong to the caller, so the pointer is held just for the base call and cleared
// whether or not it succeeded. Left in place, it could dangle once the caller's lists are gone.
bool FaceLandmarkExtractor::RunExtraction(const std::vector<Frame*>& frames,
                                          const std::vector<std::vector<FaceBox>>& boxes) {
  boxes_ = &boxes;
  const bool ok = FaceNetworkAttrExtractor::RunExtraction(frames, boxes);
  boxes_ = nullptr;
  return ok;
}

bool FaceLandmarkExtractor::OnGenericAttrFinish(const char* model_name, const AttrItemIndex* items,
                                                float** outputs, uint32_t count) {
  // Set before the base call, which needs it by the time it reaches DecodeItem, and valid for this
  // batch alone.
  items_ = items;
  const bool ok = FaceNetworkAttrExtractor::OnGenericAttrFinish(model_name, items, outputs, count);
  items_ = nullptr;
  return ok;
}

void FaceLandmarkExtractor::DecodeItem(float* const* outputs, uint32_t item, HVFFaceAttr* record) {
  // Clearing the points first means that each early exit or skipped point below leaves zeros.
  record->landmarks = FaceLandmarks{};
  if (boxes_ == nullptr || items_ == nullptr || output_count_ == 0) return;
  // The base has checked that the item names a record, and records mirror the boxes.
  const FaceBox& box = (*boxes_)[items_[item].first][items_[item].second];
  CropRect crop{0, 0, 0, 0};
  // A box that yields no crop gets an all-zero rectangle, whatever the failed call may have
  // written to it. Finite model values then map to (0, 0).
  if (!BoxToCropRect(box, &crop)) crop = CropRect{0, 0, 0, 0};
  for (uint32_t j = 0; j < 5; ++j) {
    float sum_x = 0.0f;
    float sum_y = 0.0f;
    for (uint32_t o = 0; o < output_count_; ++o) {
      const float* values = ItemOutput(outputs, o, item);
      sum_x += values[2 * j];
      sum_y += values[2 * j + 1];
    }
    // The mean fraction is scaled by the crop's size and moved by its corner. With crop.x = 100,
    // crop.w = 200 and two outputs giving 0.4 and 0.6, x is 200 * 1.0 / 2 + 100 = 200.
    const float x = static_cast<float>(crop.w) * sum_x / static_cast<float>(output_count_) +
                    static_cast<float>(crop.x);
    const float y = static_cast<float>(crop.h) * sum_y / static_cast<float>(output_count_) +
                    static_cast<float>(crop.y);
    // A point the model cannot give stays at 0 rather than carry a non-finite value on.
    if (!std::isfinite(x) || !std::isfinite(y)) {
      HV_LOGF(WARNING, "non-finite landmark %u of %s taken as 0", j, model_name().c_str());
      continue;
    }
    record->landmarks.*kLandmarkPoints[j] = HVFPoint{x, y};
  }
}

}  // namespace HVF
