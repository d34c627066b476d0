/*
 * Detects persons with a CenterNet network and returns their boxes in frame pixels. Initialize
 * creates the inference engine, reads the model description and fixes the network's input size.
 * DetectPersonBox then runs the whole batch once, fetches each frame's boxes by index, drops those
 * with non-finite values, maps the rest back through the letter-box scaling and drops those left
 * with a negative side.
 */
#include "ondra/person_detector/centernet/centernet_detector.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "hv_utility/logging/log_from.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/api/frame.h"
#include "ondra/common/box_detector_setup.h"
#include "ondra/common/detection_utils.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/inference_engine/inference_engine_helper.h"
#include "ondra/inference_engine/scripted_ie_factory.h"
#include "ondra/person_detector/centernet/centernet_model_descriptor.h"

namespace HVF {

namespace {

// A single NaN or infinity in a corner or in the score is enough to fail the box.
bool CenternetBoxIsFinite(const PersonBox& box) {
  return std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(box.xe) &&
         std::isfinite(box.ye) && std::isfinite(box.score);
}

// A side of exactly 0 passes; only crossed corners are reported.
bool CenternetBoxHasNegativeSide(const PersonBox& box) {
  return std::min(box.xe - box.x, box.ye - box.y) < 0.0f;
}

}  // namespace

CenternetDetector::~CenternetDetector() { Finalize(); }

bool CenternetDetector::CreateIE(const HVFPersonDetectorConfig* config) {
  int32_t kind = 0;
  std::string folder_name;
  InferenceEngineHelper::ChooseIe(config->inferenceEngine, &kind, &folder_name);
  ie_ = ScriptedIeFactory<CenternetIe>::Create(kind);
  if (ie_ != nullptr) return true;
  HV_LOGF(ERROR, "Unsupported IE for %u", static_cast<uint32_t>(config->inferenceEngine));
  return false;
}

bool CenternetDetector::Initialize(const HVFPersonDetectorConfig* config,
                                   ModelDescHelper* desc_helper) {
  Finalize();
  if (config == nullptr || desc_helper == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  if (!CreateIE(config)) {
    HV_LOG(ERROR) << "Failed in CreateIE";
    return false;
  }
  // The engine has to exist by now, because its name selects which model files are looked up.
  const std::string ie_name = ie_->GetIeName();
  HV_LOG(INFO) << "Use ie :" << ie_name;
  std::string model_path;
  if (!desc_helper->GetPersonDetectorModelPath(ie_name, config->personDetectionModel,
                                               &model_path)) {
    HV_LOGF(ERROR, "failed to get %s path", ie_name.c_str());
    return false;
  }
  CenternetModelDescriptor descriptor;
  if (!LoadBoxDetectorDescription(HV_HERE, model_path, &descriptor, &threshold_)) return false;
  if (!descriptor.GetInputImageWidth(&input_width_)) {
    HV_LOG(ERROR) << "failed in GetInputImageWidth from ModelDescriptor, Set Width from "
                     "HVFPersonDetectorConfig";
    return false;
  }
  if (!descriptor.GetInputImageHeight(&input_height_)) {
    HV_LOG(ERROR) << "failed in GetInputImageHeight from ModelDescriptor, Set Height from "
                     "HVFPersonDetectorConfig";
    return false;
  }
  // The letter-box factor divides by the input sides.
  if (input_width_ == 0 || input_height_ == 0) {
    HV_LOGF(ERROR, "invalid network input size %u x %u", input_width_, input_height_);
    return false;
  }
  if (!ie_->Initialize(model_path, *config, input_width_, input_height_, descriptor)) {
    HV_LOG(ERROR) << "failed in ie_.Initialize";
    return false;
  }
  // Read after the engine's Initialize has succeeded; until then Finalize has left the batch size
  // at 1.
  batch_size_ = ie_->GetBatchSize();
  initialized_ = true;
  return true;
}

// Puts the sizes, threshold and batch size back to their idle values. The engine object is kept,
// and the next CreateIE replaces it.
bool CenternetDetector::Finalize() {
  initialized_ = false;
  if (ie_ != nullptr) ie_->Finalize();
  input_width_ = 0;
  input_height_ = 0;
  threshold_ = 0.0f;
  batch_size_ = 1;
  return true;
}

bool CenternetDetector::RunCenternet(uint32_t index, std::vector<PersonBox>* boxes) {
  if (!ie_->GetResults(index, boxes)) {
    HV_LOG(ERROR) << "failed in ie->GetResults";
    return false;
  }
  return true;
}

// Fills boxes[i] for frames[i], so boxes must point to count vectors. If a frame fails, the call
// returns false at once: earlier lists are already filled and later ones untouched.
bool CenternetDetector::DetectPersonBox(Frame** frames, std::vector<PersonBox>* boxes,
                                        uint32_t count) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // The pointers are tested only for a count above 0, and frames itself is tested before any_of
  // reads through it.
  if (count > 0 && (frames == nullptr || boxes == nullptr ||
                    std::any_of(frames, frames + count, [](Frame* f) { return f == nullptr; }))) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  if (!ie_->Predict(frames, nullptr, count)) {
    HV_LOG(ERROR) << "failed in ie_.Predict";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<PersonBox>& list = boxes[i];
    // Old contents are dropped, so a caller may pass the same vectors for batch after batch.
    list.clear();
    if (!RunCenternet(i, &list)) {
      HV_LOG(ERROR) << "failed in RunCenternet";
      return false;
    }
    const uint32_t frame_w = frames[i]->GetWidth();
    const uint32_t frame_h = frames[i]->GetHeight();
    if (frame_w == 0 || frame_h == 0) {
      HV_LOGF(ERROR, "frame %u has no pixels", i);
      return false;
    }
    // Must come before the mapping, whose clamps would turn a NaN corner into an ordinary frame
    // edge and so hide the bad box.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const PersonBox& box) { return !CenternetBoxIsFinite(box); }),
               list.end());
    MapBoxesToFrame(&list, input_width_, input_height_, frame_w, frame_h);
    // Must follow the mapping. In a frame 640 wide, a box mapped to x 700 to 720 keeps x 700 but
    // has xe clamped to 639, and the side of -61 removes it.
    list.erase(std::remove_if(list.begin(), list.end(), CenternetBoxHasNegativeSide), list.end());
    HV_LOG(INFO) << "image id = " << i << ", bbox count = " << list.size();
  }
  for (uint32_t j = 0; j < count; ++j) {
    HV_LOG(INFO) << "img idx = " << j;
    for (const PersonBox& box : boxes[j]) PrintBox(hv_utility::LS_INFO, box);
  }
  return true;
}

void CenternetDetector::MapBoxesToFrame(std::vector<PersonBox>* boxes, uint32_t input_w,
                                        uint32_t input_h, uint32_t frame_w, uint32_t frame_h) {
  const float wi = static_cast<float>(input_w);
  const float hi = static_cast<float>(input_h);
  const float w = static_cast<float>(frame_w);
  const float h = static_cast<float>(frame_h);
  // The smaller ratio makes the whole frame fit the input. A 1024 x 768 frame in a 512 x 512 input
  // gives min(0.5, 0.667) = 0.5.
  const float g = std::min(wi / w, hi / h);
  // Measured before the clamp below, which would make a box of any size fit the frame.
  RemoveBoxesBeyondFrameBound(boxes, frame_w, frame_h, g);
  if (g == 1.0f) return;
  // The scaled frame sits centred in the input, so half of the spare room is on each side. In the
  // same example pad_x is 0 and pad_y is (512 - 384) / 2 = 64.
  const float pad_x = (wi - w * g) / 2;
  const float pad_y = (hi - h * g) / 2;
  for (PersonBox& box : *boxes) {
    // Padding is taken off before the division, since it is measured in input pixels. With pad_y
    // 64 and g 0.5, an input y of 164 becomes (164 - 64) / 0.5 = 200 in the frame.
    box.x = (box.x - pad_x) / g;
    // Written as a negated comparison so that a NaN, which fails every comparison, also ends up at
    // 0.
    if (!(box.x > 0.0f)) box.x = 0.0f;
    box.y = (box.y - pad_y) / g;
    if (!(box.y > 0.0f)) box.y = 0.0f;
    box.xe = (box.xe - pad_x) / g;
    // Only values at or beyond the width are pulled back to the last pixel: for a width of 1024,
    // 1030 becomes 1023 while 1023.5 stays.
    if (!(box.xe < w)) box.xe = w - 1;
    box.ye = (box.ye - pad_y) / g;
    if (!(box.ye < h)) box.ye = h - 1;
  }
}

}  // namespace HVF
