/*
 * Turns the nine outputs of the network into yaw, pitch and roll. The configuration picks the
 * model, and its output sizes are checked at start because decoding reads at fixed positions. Each
 * call replaces the face boxes by enlarged squares and hands those to the base class, whose
 * results come back through DecodeItem one face at a time. DecodeAngle combines the three stages
 * into one angle.
 */
#include "ondra/face_pose_estimator/fsa_net/fsa_face_pose_extractor.h"

#include <algorithm>
#include <cmath>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/attribute_engine/face_attr_results.h"

namespace HVF {

namespace {

constexpr char kFsaModel[] = "FSA";
constexpr char kMaskedFsaModel[] = "MFSA";
constexpr float kFsaBoxGrowth = 1.25f;
constexpr uint32_t kFsaStages = 3;
constexpr uint32_t kFsaAngles = 3;  // yaw, pitch, roll
constexpr uint32_t kFsaBins = 3;
// Scales the sum of the stages to the final angle.
constexpr float kFsaRange = 99.0f;
// Per stage: the bin probabilities of every angle, the scale shifts, the index shifts.
const std::vector<uint32_t> kFsaOutputSizes = {9, 3, 3, 9, 3, 3, 9, 3, 3};

}  // namespace

FsaFacePoseExtractor::FsaFacePoseExtractor() = default;

FsaFacePoseExtractor::~FsaFacePoseExtractor() = default;

FaceBox FsaFacePoseExtractor::SquareBox(const FaceBox& box) {
  const float width = box.xe - box.x;
  const float height = box.ye - box.y;
  const float side = kFsaBoxGrowth * std::max(width, height);
  FaceBox square = box;
  // Half of the difference is added on each axis, which keeps the centre. A box from (10, 10) to
  // (50, 60) has side 62.5 and starts at (-1.25, 3.75), so a square may reach past the picture's
  // edge.
  square.x = box.x + (width - side) * 0.5f;
  square.y = box.y + (height - side) * 0.5f;
  square.xe = square.x + side;
  square.ye = square.y + side;
  return square;
}

bool FsaFacePoseExtractor::ChooseModelName(const HVFFaceAttrConfig& config,
                                           ModelDescHelper* /*desc_helper*/, std::string* name) {
  *name = config.use_masked_pose ? kMaskedFsaModel : kFsaModel;
  return true;
}

bool FsaFacePoseExtractor::CheckOutputSizes(const std::vector<uint32_t>& sizes) {
  // DecodeAngle reads up to index 8 of the bins and index 2 of the shifts, so other sizes must be
  // refused here.
  if (sizes != kFsaOutputSizes) {
    HV_LOGF(ERROR, "%s needs nine outputs of 9, 3 and 3 values per stage", model_name().c_str());
    return false;
  }
  return true;
}

bool FsaFacePoseExtractor::Configure(const HVFFaceAttrConfig& /*config*/,
                                     FaceAttrParameter* parameter) {
  return WriteTerminatedModelName(model_name(), parameter);
}

bool FsaFacePoseExtractor::RunExtraction(const std::vector<Frame*>& frames,
                                         const std::vector<std::vector<FaceBox>>& boxes) {
  squared_boxes_.clear();
  squared_boxes_.reserve(boxes.size());
  for (const std::vector<FaceBox>& frame_boxes : boxes) {
    // A frame without faces still gets an empty list, which keeps the lists in step with the
    // frames.
    std::vector<FaceBox>& squares = squared_boxes_.emplace_back();
    squares.reserve(frame_boxes.size());
    for (const FaceBox& box : frame_boxes) squares.push_back(SquareBox(box));
  }
  return FaceNetworkAttrExtractor::RunExtraction(frames, squared_boxes_);
}

float FsaFacePoseExtractor::DecodeAngle(float* const* outputs, uint32_t item,
                                        uint32_t angle) const {
  float divisors[kFsaStages];
  float total = 0.0f;
  for (uint32_t k = 0; k < kFsaStages; ++k) {
    // The bins lie angle by angle: pitch, angle 1, uses values 3 to 5.
    const float* p = ItemOutput(outputs, 3 * k, item) + angle * kFsaBins;
    const float delta = ItemOutput(outputs, 3 * k + 1, item)[angle];
    const float eta = ItemOutput(outputs, 3 * k + 2, item)[angle];
    float sum = p[0] * (eta - 1.0f);
    sum = std::fma(p[1], eta, sum);
    sum = std::fma(p[2], eta + 1.0f, sum);
    divisors[k] = (delta + 1.0f) * static_cast<float>(kFsaBins);
    float term = sum;
    // Stage k is divided by the divisors of stages 0 to k, so later stages refine the angle. With
    // bins (0, 0, 1) and all shifts 0, the terms are 1/3, 1/9 and 1/27, and the angle is 99 * 13 /
    // 27 = 47.67.
    for (uint32_t i = 0; i <= k; ++i) term /= divisors[i];
    total += term;
  }
  return kFsaRange * total;
}

void FsaFacePoseExtractor::DecodeItem(float* const* outputs, uint32_t item, HVFFaceAttr* record) {
  float angles[kFsaAngles];
  for (uint32_t a = 0; a < kFsaAngles; ++a) {
    angles[a] = DecodeAngle(outputs, item, a);
    // Covers a scale shift of -1 too, which makes a divisor 0. Only the affected angle is
    // replaced.
    if (!std::isfinite(angles[a])) {
      HV_LOGF(WARNING, "non-finite angle %u of %s taken as 0", a, model_name().c_str());
      angles[a] = 0.0f;
    }
  }
  record->pose.yaw = angles[0];
  record->pose.pitch = angles[1];
  record->pose.roll = -angles[2];
}

}  // namespace HVF
