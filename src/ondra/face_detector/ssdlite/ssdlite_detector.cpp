/*
 * Turns frame crops into face boxes by running an SSDLite network and decoding its raw outputs
 * against precomputed prior boxes. Initialization finds the model, reads its threshold, size
 * limits and anchors, settles the network input size, starts the engine and only then lays out the
 * priors. Detection cuts a request into groups of the engine's batch size, runs each group,
 * gathers one image's boxes from all strides into a single list and passes that list on with its
 * crop. The candidate buffers are members rewritten for each stride, so one object serves one
 * detection call at a time.
 */
#include "ondra/face_detector/ssdlite/ssdlite_detector.h"

#include <cmath>
#include <string>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/common/box_detector_setup.h"
#include "ondra/common/detection_utils.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/face_detector/face_box_detector_steps.h"
#include "ondra/face_detector/ssdlite/ncnn/ncnn_ssdlite_ie.h"
#include "ondra/face_detector/ssdlite/ssdlite_model_descriptor.h"

namespace HVF {

namespace {

constexpr uint32_t kSsdliteMinAnchorSize = 32;
// The description must hold exactly this many anchor counts, strides and size lists, because the
// loops below index the per-stride vectors up to this number.
constexpr uint32_t kSsdliteDetectorStrides = 3;
constexpr float kSsdliteNmsThreshold = 0.4f;
constexpr float kSsdliteCentreVariance = 0.1f;
constexpr float kSsdliteSizeVariance = 0.2f;

}  // namespace

// Inside a destructor the virtual call resolves to this class's Finalize. After an earlier
// explicit Finalize it finds ie_ null and leaves the engine part alone.
SSDLiteDetector::~SSDLiteDetector() { Finalize(); }

bool SSDLiteDetector::Initialize(const HVFDetectorConfig* config, ModelDescHelper* models) {
  return Init(config, models);
}

bool SSDLiteDetector::Init(const HVFDetectorConfig* config, ModelDescHelper* models) {
  // Drops the engine of an earlier start, so that a repeated Initialize begins from reset values
  // and a failure below leaves inited_ false.
  Finalize();
  if (config == nullptr || models == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  std::string model_folder;
  // The first callback creates ie_ as a side effect besides naming the folder; the later steps
  // dereference ie_ and depend on that.
  if (!FindBoxDetectorModel(
          HV_HERE, [&](std::string* folder_name) { return CreateIE(config, folder_name); },
          [&](const std::string& folder_name, std::string* path) {
            return models->GetDetectorModelPath(folder_name, config->faceDetectionModel, path);
          },
          &model_folder)) {
    return false;
  }
  SSDLiteModelDescriptor model_descriptor;
  int32_t min_input_size = 0;
  int32_t max_input_size = 0;
  int32_t input_size_stride = 0;
  if (!LoadBoxDetectorDescription(HV_HERE, model_folder, &model_descriptor, &score_threshold_,
                                  &min_input_size, &max_input_size, &input_size_stride)) {
    return false;
  }
  // Fills the three anchor vectors that GeneratePriorBoxesList and RunSSDLitePerStride index
  // without size checks of their own.
  if (!model_descriptor.GetAnchorSettings(kSsdliteDetectorStrides, &anchor_counts_,
                                          &anchor_strides_, &anchor_sizes_)) {
    HV_LOG(ERROR) << "failed in model_desc->GetAchorSetting";
    return false;
  }
  float resize_scale = 1.0f;
  CalculateDetectionSize(
      config->frameWidth, config->frameHeight, config->minFaceSize, kSsdliteMinAnchorSize,
      static_cast<uint32_t>(min_input_size), static_cast<uint32_t>(max_input_size),
      static_cast<uint32_t>(input_size_stride), &input_width_, &input_height_, &resize_scale);
  // The engine checks that the description's anchors and the network agree.
  if (!ie_->Initialize(model_folder, config, input_width_, input_height_, &model_descriptor)) {
    HV_LOG(ERROR) << "failed in ie_.Initialize";
    return false;
  }
  batch_size_ = ie_->GetBatchSize();
  if (!GeneratePriorBoxesList(input_width_, input_height_)) {
    HV_LOG(ERROR) << "failed in GeneratePriorBoxesList";
    return false;
  }
  // Set last, so DetectFaceBox refuses to run until both the engine and the priors exist.
  inited_ = true;
  return true;
}

bool SSDLiteDetector::CreateIE(const HVFDetectorConfig* config, std::string* folder_name) {
  if (!ChooseDetectorIe(config, folder_name)) return false;
  ie_ = std::make_unique<NcnnSSDLiteIe>();
  return true;
}

bool SSDLiteDetector::Finalize() {
  inited_ = false;
  score_threshold_ = 0.0f;
  input_width_ = 0;
  input_height_ = 0;
  // The resting value is one rather than zero, matching the member's initial value, so
  // GetBatchSize gives a usable group size even without an engine.
  batch_size_ = 1;
  if (ie_) {
    ie_->Finalize();
    ie_.reset();
  }
  return true;
}

// Lists priors by row, then column, then anchor, which puts a prior at (row * columns + column) *
// anchors + anchor. RunSSDLitePerStride computes the same index, so the two must change together.
// With 40 columns and 2 anchors, row 1, column 2, anchor 1 lies at (40 + 2) * 2 + 1 = 85.
bool SSDLiteDetector::GeneratePriorBoxesList(uint32_t width, uint32_t height) {
  priors_.assign(kSsdliteDetectorStrides, std::vector<PriorBox>());
  if (width == 0 || height == 0) return true;
  const float input_w = static_cast<float>(width);
  const float input_h = static_cast<float>(height);
  for (uint32_t s = 0; s < kSsdliteDetectorStrides; ++s) {
    // Strides above 0 are checked by the engine's Initialize before this runs.
    const uint32_t stride = static_cast<uint32_t>(anchor_strides_[s]);
    // Whole cells only: a height of 100 at stride 16 gives 6 rows, and the last 4 pixels get no
    // cell.
    const uint32_t rows = height / stride;
    const uint32_t columns = width / stride;
    const std::vector<int32_t>& sizes = anchor_sizes_[s];
    const uint32_t anchors = static_cast<uint32_t>(anchor_counts_[s]);
    std::vector<PriorBox>& list = priors_[s];
    list.reserve(static_cast<size_t>(rows) * columns * anchors);
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t c = 0; c < columns; ++c) {
        for (uint32_t a = 0; a < anchors; ++a) {
          const float side = static_cast<float>(sizes[a]);
          // The added half puts the centre in the middle of the cell. At stride 16 and input width
          // 640, column 2 is centred on pixel 40, stored as 0.0625, and a side of 32 becomes a
          // width of 0.05.
          list.push_back({static_cast<float>(stride) * (static_cast<float>(c) + 0.5f) / input_w,
                          static_cast<float>(stride) * (static_cast<float>(r) + 0.5f) / input_h,
                          side / input_w, side / input_h});
        }
      }
    }
  }
  return true;
}

bool SSDLiteDetector::DetectFaceBox(Frame** frames, const CropRect* rects,
                                    std::vector<FaceBox>* outputs, uint32_t count) {
  if (!inited_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // An empty request succeeds before the pointers are tested, so null arrays are accepted with it.
  if (count == 0) return true;
  if (frames == nullptr || rects == nullptr || outputs == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  // The three arrays advance by the same offset, so within a group the indices restart at 0 and
  // serve as the engine's image index.
  return ForEachFrameGroup(count, batch_size_, [&](uint32_t first, uint32_t n) {
    if (!BatchRunSSDLite(frames + first, rects + first, outputs + first, n)) {
      HV_LOG_IN("DetectFaceBox", ERROR) << "failed in BatchRunSSDLite";
      return false;
    }
    return true;
  });
}

// Predict has to come first because the per-stride readers answer from its outputs. If a stride
// fails, boxes already gathered stay in the outputs, so a caller must go by the return value.
bool SSDLiteDetector::BatchRunSSDLite(Frame** frames, const CropRect* rects,
                                      std::vector<FaceBox>* outputs, uint32_t count) {
  if (!ie_->Predict(frames, rects, count)) {
    HV_LOG(ERROR) << "failed in ie_.Predict";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<FaceBox>& output = outputs[i];
    output.clear();
    for (uint32_t s = 0; s < kSsdliteDetectorStrides; ++s) {
      if (!RunSSDLitePerStride(i, s, &output)) {
        HV_LOGF(ERROR, "failed in RunSSDLitePerStride for %u", s);
        return false;
      }
    }
    // Done once after all strides, so that overlapping boxes from different strides meet in one
    // list. Box coordinates are still in network input pixels at this point.
    FinishCropBoxes(&output, kSsdliteNmsThreshold, input_width_, input_height_, rects[i],
                    frames[i]);
    HV_LOG(INFO) << "image id = " << i << ", box size = " << output.size();
  }
  return true;
}

bool SSDLiteDetector::RunSSDLitePerStride(uint32_t image, uint32_t stride_index,
                                          std::vector<FaceBox>* output) {
  uint32_t width = 0;
  uint32_t height = 0;
  if (!ie_->GetFeatureSize(stride_index, &width, &height)) {
    HV_LOGF(ERROR, "failed in ie->GetFeatureSize for %u", stride_index);
    return false;
  }
  const uint32_t anchor_count = static_cast<uint32_t>(anchor_counts_[stride_index]);
  const size_t capacity = static_cast<size_t>(width) * height * anchor_count;
  const std::vector<PriorBox>& priors = priors_[stride_index];
  // The engine checked its outputs against input / stride, which is what the priors cover.
  if (capacity > priors.size()) {
    HV_LOGF(ERROR, "invalid feature size %u x %u for stride %u", width, height, stride_index);
    return false;
  }
  // The engine writes through bare pointers and is told no length, so the buffers are sized for
  // the worst case, where every anchor of every cell passes the threshold.
  candidate_columns_.resize(capacity);
  candidate_rows_.resize(capacity);
  candidate_anchors_.resize(capacity);
  candidate_scores_.resize(capacity);
  uint32_t count = 0;
  if (!ie_->GetAllPositiveClsForResult(image, stride_index, candidate_columns_.data(),
                                       candidate_rows_.data(), candidate_anchors_.data(),
                                       candidate_scores_.data(), &count, score_threshold_)) {
    HV_LOG(ERROR) << "failed in GetAllPositiveClsForResult";
    return false;
  }
  const float input_w = static_cast<float>(input_width_);
  const float input_h = static_cast<float>(input_height_);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t column = candidate_columns_[k];
    const uint32_t row = candidate_rows_[k];
    float d[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (!ie_->GetRegResult(stride_index, candidate_anchors_[k], image, column, row, d)) {
      HV_LOGF(ERROR, "failed in GetRegResult, i = %d, x = %d, y = %d", static_cast<int>(image),
              static_cast<int>(column), static_cast<int>(row));
      return false;
    }
    const PriorBox& p =
        priors[(static_cast<size_t>(row) * width + column) * anchor_count + candidate_anchors_[k]];
    // Offsets are fractions of the prior's own size: with p.w = 0.05, d[0] = 1 moves the centre by
    // 0.1 * 0.05 = 0.005.
    const float cx = p.cx + d[0] * kSsdliteCentreVariance * p.w;
    const float cy = p.cy + d[1] * kSsdliteCentreVariance * p.h;
    // Sizes are regressed as logarithms, so zero keeps the prior's size and d[2] = 1 widens it by
    // exp(0.2), about 1.22. A very large value overflows to infinity, hence the finite test before
    // the box is stored.
    const float w = p.w * std::exp(d[2] * kSsdliteSizeVariance);
    const float h = p.h * std::exp(d[3] * kSsdliteSizeVariance);
    const float left = cx - 0.5f * w;
    const float top = cy - 0.5f * h;
    FaceBox box{};
    box.x = left * input_w;
    box.y = top * input_h;
    box.xe = (left + w) * input_w;
    box.ye = (top + h) * input_h;
    box.score = candidate_scores_[k];
    if (IsFiniteFaceBox(box)) output->push_back(box);
  }
  return true;
}

}  // namespace HVF
