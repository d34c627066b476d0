/*
 * Turns whole frames into labelled boxes with a YOLOX engine. Initialize finds the model, fixes
 * the input size, starts the engine and builds the grid that gives each output cell its place.
 * DetectObjectBox then splits the frames into batches; for each batch the engine runs once, and
 * every image's output is decoded, sorted, suppressed and scaled back to its frame. Decoding
 * relies on the grid having the same cell order as the engine's output, so both come from the same
 * strides and input size.
 */
#include "ondra/object_detector/yolox_object/yolox_object_detector.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "hv_utility/logging/log_from.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/api/frame.h"
#include "ondra/common/box_detector_setup.h"
#include "ondra/common/detection_utils.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/common/yolox_detector_steps.h"
#include "ondra/inference_engine/inference_engine_helper.h"
#include "ondra/inference_engine/scripted_ie_factory.h"
#include "ondra/object_detector/yolox_object/yolox_object_model_descriptor.h"

namespace HVF {

namespace {

// Both sides are tested before multiplying, because boxes apart in both directions have two
// negative sides whose product would look like an overlap. Boxes that only touch give 0.
float YoloXObjectIntersection(const YoloXObjectDetector::Proposal& a,
                              const YoloXObjectDetector::Proposal& b) {
  const float w = std::min(a.x0 + a.w, b.x0 + b.w) - std::max(a.x0, b.x0);
  const float h = std::min(a.y0 + a.h, b.y0 + b.h) - std::max(a.y0, b.y0);
  return w <= 0.0f || h <= 0.0f ? 0.0f : w * h;
}

// Keeps a coordinate within 0 and limit - 1: for a limit of 1280, 1296 becomes 1279 and -5 becomes
// 0.
float YoloXObjectClamp(float value, float limit) {
  return std::max(std::min(value, limit - 1), 0.0f);
}

}  // namespace

YoloXObjectDetector::~YoloXObjectDetector() { Finalize(); }

bool YoloXObjectDetector::CreateIE(const HVFObjectDetectorConfig* config,
                                   std::string* folder_name) {
  return CreateYoloXIe(HV_HERE, config, &ie_, folder_name);
}

bool YoloXObjectDetector::Initialize(const HVFObjectDetectorConfig* config,
                                     ModelDescHelper* desc_helper) {
  // A second Initialize starts from nothing, so a failure further down leaves the detector
  // refusing frames instead of running on the earlier model.
  Finalize();
  if (config == nullptr || desc_helper == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  std::string model_path;
  // The engine is created first because the folder name it yields is what the model path is looked
  // up by.
  if (!FindBoxDetectorModel(
          HV_HERE, [&](std::string* folder_name) { return CreateIE(config, folder_name); },
          [&](const std::string& folder_name, std::string* path) {
            return desc_helper->GetObjectDetectorModelPath(folder_name,
                                                           config->objectDetectionModel, path);
          },
          &model_path)) {
    return false;
  }
  YoloXObjectModelDescriptor descriptor;
  uint32_t min_size = 0;
  uint32_t max_size = 0;
  uint32_t size_stride = 0;
  if (!LoadBoxDetectorDescription(HV_HERE, model_path, &descriptor, &threshold_, &min_size,
                                  &max_size, &size_stride)) {
    return false;
  }
  // The input size follows from the frame size and the description's limits, and must be known
  // before the engine starts and the grid is built.
  CalculateDetectionSize(config->frameWidth, config->frameHeight, config->minObjectSize,
                         kMinAnchorSize, min_size, max_size, size_stride, &input_width_,
                         &input_height_, &resize_scale_);
  if (!StartYoloXIe(HV_HERE, ie_.get(), descriptor, *config, model_path, input_width_,
                    input_height_, &batch_size_, &strides_)) {
    return false;
  }
  // Needs the strides that the engine start has just filled in.
  GenerateGridsAndStride(strides_, input_height_, input_width_, &grids_);
  crops_.resize(batch_size_);
  // Set last, so that every early return above leaves DetectObjectBox refusing to work.
  initialized_ = true;
  return true;
}

// Can be called repeatedly or before Initialize. The grid and crops keep their contents, since
// nothing uses them until Initialize has rebuilt them.
bool YoloXObjectDetector::Finalize() {
  initialized_ = false;
  if (ie_ != nullptr) {
    ie_->Finalize();
    ie_.reset();
  }
  batch_size_ = 0;
  threshold_ = 0.0f;
  input_width_ = 0;
  input_height_ = 0;
  resize_scale_ = 1.0f;
  strides_.clear();
  return true;
}

void YoloXObjectDetector::GenerateGridsAndStride(const std::vector<uint32_t>& strides,
                                                 uint32_t input_height, uint32_t input_width,
                                                 std::vector<GridCell>* grids) {
  grids->clear();
  for (uint32_t stride : strides) {
    if (stride == 0) continue;
    // The division drops a partial cell at the edge: 640 / 16 gives 40 rows, and a stride of 1024
    // gives none.
    for (uint32_t r = 0; r < input_height / stride; ++r) {
      for (uint32_t c = 0; c < input_width / stride; ++c) grids->push_back({c, r, stride});
    }
  }
}

bool YoloXObjectDetector::DetectObjectBox(Frame** frames, std::vector<ObjectBox>* boxes,
                                          int32_t count) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // An empty request succeeds before the pointers are looked at, so they may be null here.
  if (count <= 0) return true;
  if (frames == nullptr || boxes == nullptr || batch_size_ == 0) {
    HV_LOG(ERROR) << "invalid argument, null pointer or batch size 0";
    return false;
  }
  // Five frames at batch size 2 run as 2, 2 and 1; frames and boxes advance together, so each list
  // stays with its frame.
  return RunYoloXBatches(
      HV_HERE, static_cast<uint32_t>(count), batch_size_,
      [&](uint32_t first, uint32_t n) { return BatchInference(frames + first, boxes + first, n); });
}

bool YoloXObjectDetector::BatchInference(Frame** frames, std::vector<ObjectBox>* boxes,
                                         uint32_t count) {
  // Every frame is checked before the engine sees the batch. The count must not exceed the batch
  // size, which is the length of crops_.
  for (uint32_t i = 0; i < count; ++i) {
    if (frames[i] == nullptr || frames[i]->GetWidth() == 0 || frames[i]->GetHeight() == 0) {
      HV_LOGF(ERROR, "frame %u is null or has no pixels", i);
      return false;
    }
    crops_[i] = CropRect{0, 0, static_cast<int32_t>(frames[i]->GetWidth()),
                         static_cast<int32_t>(frames[i]->GetHeight())};
  }
  if (!ie_->Inference(frames, crops_.data(), count)) {
    HV_LOG(ERROR) << "failed in ie_->Inference";
    return false;
  }
  const float* output = ie_->GetOutput();
  if (output == nullptr) {
    HV_LOG(ERROR) << "no output of the engine";
    return false;
  }
  for (uint32_t b = 0; b < count; ++b) {
    const float w = static_cast<float>(frames[b]->GetWidth());
    const float h = static_cast<float>(frames[b]->GetHeight());
    // Undoes the engine's scaling, which uses one factor for both axes. A 1280 x 720 frame on a
    // 640 x 640 input gives max(2, 1.125) = 2.
    const float scale =
        std::max(w / static_cast<float>(input_width_), h / static_cast<float>(input_height_));
    DecodeOutputs(output + static_cast<size_t>(b) * grids_.size() * kValuesPerCell, &boxes[b], w, h,
                  scale);
    for (const ObjectBox& box : boxes[b]) PrintBox(hv_utility::LS_INFO, box);
  }
  return true;
}

void YoloXObjectDetector::DecodeOutputs(const float* output, std::vector<ObjectBox>* boxes,
                                        float width, float height, float scale) const {
  std::vector<Proposal> proposals;
  for (size_t g = 0; g < grids_.size(); ++g) {
    const float* v = output + g * kValuesPerCell;
    // Written as a negation so that a NaN objectness is skipped too; a value equal to the
    // threshold goes on.
    if (!(v[4] >= threshold_)) continue;
    const float s = static_cast<float>(grids_[g].stride);
    const float w = static_cast<float>(std::exp(static_cast<double>(v[2])) * s);
    const float h = static_cast<float>(std::exp(static_cast<double>(v[3])) * s);
    // The offsets give the box centre in cells. Column 10 at stride 8 with all offsets 0 gives a
    // width of 8 and a left edge of 80 - 4 = 76.
    const float x0 = std::fma(v[0] + static_cast<float>(grids_[g].column), s, -w * 0.5f);
    const float y0 = std::fma(v[1] + static_cast<float>(grids_[g].row), s, -h * 0.5f);
    // The exponential of a large output overflows to infinity, and NaN outputs carry through to
    // here.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(w) || !std::isfinite(h)) {
      continue;
    }
    // Measured before the clamp to the frame, which would make a box of any size fit it.
    if (!BoxWithinFrameBound(double{w} * scale, double{h} * scale, static_cast<uint32_t>(width),
                             static_cast<uint32_t>(height))) {
      continue;
    }
    // One cell can give several proposals, one per class. At threshold 0.5, objectness 0.5 with
    // class value 1.2 scores 0.6 and passes, while 1.0 scores exactly 0.5 and does not.
    for (uint32_t k = 0; k < kClassCount; ++k) {
      const float score = v[4] * v[5 + k];
      if (std::isfinite(score) && score > threshold_) {
        proposals.push_back({x0, y0, w, h, static_cast<int32_t>(k), score});
      }
    }
  }
  HV_LOG(INFO) << "num of boxes before nms: " << proposals.size();
  if (!proposals.empty()) SortProposals(&proposals, 0, static_cast<int>(proposals.size()) - 1);
  std::vector<size_t> kept;
  SuppressProposals(proposals, &kept);
  HV_LOG(INFO) << "num of boxes: " << kept.size();
  boxes->resize(kept.size());
  for (size_t n = 0; n < kept.size(); ++n) {
    const Proposal& p = proposals[kept[n]];
    ObjectBox& box = (*boxes)[n];
    box.x = YoloXObjectClamp(p.x0 * scale, width);
    box.y = YoloXObjectClamp(p.y0 * scale, height);
    box.xe = YoloXObjectClamp((p.x0 + p.w) * scale, width);
    box.ye = YoloXObjectClamp((p.y0 + p.h) * scale, height);
    box.score = p.score;
    box.label = p.label;
  }
}

void YoloXObjectDetector::SuppressProposals(const std::vector<Proposal>& proposals,
                                            std::vector<size_t>* kept) {
  kept->clear();
  for (size_t i = 0; i < proposals.size(); ++i) {
    const Proposal& a = proposals[i];
    bool keep = true;
    // Only kept proposals are compared, so a dropped one suppresses nothing. The input must be
    // sorted, or a weaker box could remove a stronger one.
    for (size_t j : *kept) {
      const Proposal& b = proposals[j];
      const float inter = YoloXObjectIntersection(a, b);
      const float union_area = a.w * a.h + b.w * b.h - inter;
      // The first test avoids dividing by zero for boxes without area. Two 30 x 1 boxes shifted by
      // 10 share 20 of 40, which is 0.5, so the later one goes.
      if (union_area > 0.0f && inter / union_area > kNmsThreshold) {
        keep = false;
        break;
      }
    }
    if (keep) kept->push_back(i);
  }
}

// Quicksort in descending order; both bounds are inclusive, and an empty or single-element range
// returns at once.
void YoloXObjectDetector::SortProposals(std::vector<Proposal>* proposals, int left, int right) {
  std::vector<Proposal>& p = *proposals;
  // The smaller side recurses and the larger one loops, so the depth stays logarithmic whatever
  // scores a network gives; the ranges are independent, so the result is that of plain recursion.
  while (left < right) {
    int i = left;
    int j = right;
    const float pivot = p[(left + right) / 2].score;
    // The strict comparisons stop at scores equal to the pivot, which keeps both scans inside the
    // range.
    while (i <= j) {
      while (p[i].score > pivot) ++i;
      while (p[j].score < pivot) --j;
      if (i <= j) {
        std::swap(p[i], p[j]);
        ++i;
        --j;
      }
    }
    // Now left to j and i to right remain unsorted, and anything between them equals the pivot.
    if (j - left < right - i) {
      if (left < j) SortProposals(proposals, left, j);
      left = i;
    } else {
      if (i < right) SortProposals(proposals, i, right);
      right = j;
    }
  }
}

}  // namespace HVF
