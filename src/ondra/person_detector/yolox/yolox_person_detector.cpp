/*
 * Finds persons by running a YOLOX-style network on whole frames and decoding its grid outputs.
 * Initialize creates the engine, finds and reads the model description, picks the input size and
 * then sizes the grids and buffers from the strides the engine start yields. Detection splits the
 * frames into batches; for each image it gathers the cells that reach the threshold, decodes them,
 * suppresses overlaps and maps the rest to frame pixels. The cell and crop buffers are members
 * reused by each batch, so calls on one object must not overlap.
 */
#include "ondra/person_detector/yolox/yolox_person_detector.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "hv_utility/logging/log_from.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/api/frame.h"
#include "ondra/common/box_detector_setup.h"
#include "ondra/common/detection_utils.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/common/yolox_detector_steps.h"
#include "ondra/inference_engine/inference_engine_helper.h"
#include "ondra/inference_engine/scripted_ie_factory.h"
#include "ondra/person_detector/yolox/yolox_model_descriptor.h"

namespace HVF {

namespace {

// Catches overflow in decoding: a log width of 100 makes the float exponential infinite, so x
// becomes minus infinity and xe not a number.
bool YoloXPersonBoxIsFinite(const PersonBox& box) {
  return std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(box.xe) &&
         std::isfinite(box.ye) && std::isfinite(box.score);
}

}  // namespace

YoloXPersonDetector::~YoloXPersonDetector() { Finalize(); }

bool YoloXPersonDetector::CreateIE(const HVFPersonDetectorConfig* config,
                                   std::string* folder_name) {
  return CreateYoloXIe(HV_HERE, config, &ie_, folder_name);
}

bool YoloXPersonDetector::Initialize(const HVFPersonDetectorConfig* config,
                                     ModelDescHelper* desc_helper) {
  // Starts from a cleared state, since the grid lists below are appended to and would otherwise
  // keep entries of an earlier model.
  Finalize();
  if (config == nullptr || desc_helper == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  std::string model_path;
  // Creating the engine also yields the folder name from which the model path is then looked up,
  // so the engine comes first.
  if (!FindBoxDetectorModel(
          HV_HERE, [&](std::string* folder_name) { return CreateIE(config, folder_name); },
          [&](const std::string& folder_name, std::string* path) {
            return desc_helper->GetPersonDetectorModelPath(folder_name,
                                                           config->personDetectionModel, path);
          },
          &model_path)) {
    return false;
  }
  YoloXModelDescriptor descriptor;
  uint32_t min_size = 0;
  uint32_t max_size = 0;
  uint32_t size_stride = 0;
  if (!LoadBoxDetectorDescription(HV_HERE, model_path, &descriptor, &threshold_, &min_size,
                                  &max_size, &size_stride)) {
    return false;
  }
  // Must come before the engine starts, because the engine is given the chosen width and height.
  CalculateDetectionSize(config->frameWidth, config->frameHeight, config->minPersonSize,
                         kMinAnchorSize, min_size, max_size, size_stride, &input_width_,
                         &input_height_, &resize_scale_);
  if (!StartYoloXIe(HV_HERE, ie_.get(), descriptor, *config, model_path, input_width_,
                    input_height_, &batch_size_, &strides_)) {
    return false;
  }
  size_t total_cells = 0;
  for (uint32_t stride : strides_) {
    // A stride of 0 gets an empty grid instead of a division by zero, and keeps the lists parallel
    // to strides_. An input of 640 x 384 with stride 32 gives 20 columns and 12 rows, so 240
    // cells.
    grid_columns_.push_back(stride == 0 ? 0 : input_width_ / stride);
    grid_rows_.push_back(stride == 0 ? 0 : input_height_ / stride);
    total_cells += static_cast<size_t>(grid_columns_.back()) * grid_rows_.back();
  }
  // Room for the extreme case that every cell of one image is positive; GetAllPositiveAnchors
  // relies on this and checks no bound.
  positives_.resize(total_cells);
  crops_.resize(batch_size_);
  initialized_ = true;
  return true;
}

bool YoloXPersonDetector::Finalize() {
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
  positives_.clear();
  grid_columns_.clear();
  grid_rows_.clear();
  return true;
}

bool YoloXPersonDetector::DetectPersonBox(Frame** frames, std::vector<PersonBox>* boxes,
                                          uint32_t count) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // Tested before the pointers, so an empty request succeeds even with null arrays.
  if (count == 0) return true;
  if (frames == nullptr || boxes == nullptr || batch_size_ == 0) {
    HV_LOG(ERROR) << "invalid argument, null pointer or batch size 0";
    return false;
  }
  return RunYoloXBatches(HV_HERE, count, batch_size_, [&](uint32_t first, uint32_t n) {
    // Both arrays advance by the same offset, so frame i always fills boxes[i]: first = 4 and n =
    // 1 handles only frames[4] and boxes[4].
    return BatchInference(frames + first, boxes + first, n);
  });
}

// Expects count to be at most batch_size_, the length of crops_. If reading an image's outputs
// fails, the lists of earlier images are already filled.
bool YoloXPersonDetector::BatchInference(Frame** frames, std::vector<PersonBox>* boxes,
                                         uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (frames[i] == nullptr) {
      HV_LOGF(ERROR, "frame %u is null", i);
      return false;
    }
    // The crop covers the whole frame and is used again below to map boxes back from input pixels.
    crops_[i] = CropRect{0, 0, static_cast<int32_t>(frames[i]->GetWidth()),
                         static_cast<int32_t>(frames[i]->GetHeight())};
  }
  if (!ie_->Inference(frames, crops_.data(), count)) {
    HV_LOG(ERROR) << "failed in ie_->Inference";
    return false;
  }
  for (uint32_t b = 0; b < count; ++b) {
    uint32_t positive_count = 0;
    if (!GetAllPositiveAnchors(b, &positive_count)) return false;
    std::vector<PersonBox>& list = boxes[b];
    list.assign(positive_count, PersonBox{});
    DecodeBoxes(positive_count, &list);
    // Done before suppression, where comparisons with values that are not numbers would give
    // meaningless results.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const PersonBox& box) { return !YoloXPersonBoxIsFinite(box); }),
               list.end());
    std::vector<PersonBox> kept;
    NmsPersonBoxes(&list, 0, &kept, kNmsThreshold);
    list.swap(kept);
    ScalePersonBoxesToFrame(&list, input_width_, input_height_, crops_[b]);
    // Comes after scaling, because the bounds are in frame pixels.
    DropBoxesBeyondFrameBound(&list, frames[b]->GetWidth(), frames[b]->GetHeight());
    HV_LOG(INFO) << "image id = " << b << ", box size = " << list.size();
    for (const PersonBox& box : list) PrintBox(hv_utility::LS_INFO, box);
  }
  return true;
}

bool YoloXPersonDetector::GetAllPositiveAnchors(uint32_t image, uint32_t* positive_count) {
  uint32_t n = 0;
  for (uint32_t s = 0; s < strides_.size(); ++s) {
    const uint32_t columns = grid_columns_[s];
    const size_t cells = static_cast<size_t>(columns) * grid_rows_[s];
    // An empty grid is skipped before the engine is asked, so its missing map is no error.
    if (cells == 0) continue;
    const float* confidences = ie_->GetConfidenceMap(s);
    const float* regressions = ie_->GetRegressionMap(s);
    if (confidences == nullptr || regressions == nullptr) {
      HV_LOGF_FROM("BatchInference", ERROR, "no output of the engine for stride index %u", s);
      return false;
    }
    // Skips the planes of earlier images. With 100 cells, image 1 starts at confidence 100 and
    // regression 400; its log width (k = 2) for cell 5 is then value 605.
    confidences += image * cells;
    regressions += 4 * image * cells;
    for (uint32_t r = 0; r < grid_rows_[s]; ++r) {
      for (uint32_t c = 0; c < columns; ++c) {
        const size_t cell = static_cast<size_t>(r) * columns + c;
        const float value = confidences[cell];
        // Written as a negation so that a confidence that is not a number is dropped too; a value
        // equal to the threshold is kept.
        if (!(value >= threshold_)) continue;
        PositiveCell& positive = positives_[n++];
        positive = PositiveCell{c, r, s, value, {}};
        for (size_t k = 0; k < 4; ++k) positive.regression[k] = regressions[k * cells + cell];
      }
    }
  }
  *positive_count = n;
  return true;
}

// Fills the first positive_count boxes, so the list must already have that length. Results are in
// input pixels.
void YoloXPersonDetector::DecodeBoxes(uint32_t positive_count,
                                      std::vector<PersonBox>* boxes) const {
  for (uint32_t n = 0; n < positive_count; ++n) {
    const PositiveCell& cell = positives_[n];
    const float stride = static_cast<float>(strides_[cell.stride_index]);
    const float* d = cell.regression;
    // Sizes are logarithms in units of the stride, offsets are in cells. Stride 16, column 3, x
    // offset 0.5 and log width 0 give w = 16, x = 3.5 * 16 - 8 = 48 and xe = 64.
    const float w = stride * std::exp(d[2]);
    const float h = stride * std::exp(d[3]);
    PersonBox& box = (*boxes)[n];
    box.x = (static_cast<float>(cell.column) + d[0]) * stride - w / 2;
    box.y = (static_cast<float>(cell.row) + d[1]) * stride - h / 2;
    box.xe = box.x + w;
    box.ye = box.y + h;
    box.score = cell.score;
  }
}

}  // namespace HVF
