/*
 * Finds face boxes by comparing a network's output with fixed anchors at strides 8, 16 and 32.
 * Initialize picks the engine and model folder, reads the description, derives the input size and
 * only then starts the engine with that size. DetectFaceBox splits the frames into groups of the
 * engine's batch size; for each group the engine predicts once, and the cells of the three strides
 * are decoded into one list per image. That list is finished against the crop and its frame. The
 * anchors are shared by all detectors, while sizes and threshold belong to one Initialize.
 */
#include "ondra/face_detector/retinaface/retinaface_detector.h"

#include <cmath>
#include <string>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/common/box_detector_setup.h"
#include "ondra/common/detection_utils.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/face_detector/face_box_detector_steps.h"
#include "ondra/face_detector/retinaface/ncnn/ncnn_retinaface_ie.h"
#include "ondra/face_detector/retinaface/retinaface_model_descriptor.h"

namespace HVF {

namespace {

constexpr uint32_t kRetinafaceMinAnchorSize = 32;
constexpr float kRetinafaceNmsThreshold = 0.4f;
constexpr uint32_t kRetinafaceDetectorStrides = 3;
// Has to equal scales times ratios in each entry of kRetinafaceAnchorConfigs, here 2 x 1, because
// the decode loop indexes the anchors with it. It is also the offset of the first face score
// channel.
constexpr uint32_t kRetinafaceAnchorsPerCell = 2;

// A scale multiplies the base square, and a ratio is height divided by width.
struct RetinafaceAnchorConfig {
  std::vector<float> scales;
  std::vector<float> ratios;
  int32_t base_size;
  int32_t stride;
};

// Corners are inclusive pixel positions, so a width is x1 - x0 + 1.
struct RetinafaceAnchor {
  float x0, y0, x1, y1;
};

// The anchors belong to cell (0, 0); other cells shift them by whole strides.
struct RetinafaceStrideAnchors {
  std::vector<RetinafaceAnchor> anchors;
  int32_t stride;
};

// The position in this table is the stride index used with the engine, so the order 8, 16, 32 must
// stay. The anchor sides are 32 and 16, then 128 and 64, then 512 and 256. The larger scale comes
// first because anchor 0 is paired with the first score and delta channels.
const std::vector<RetinafaceAnchorConfig> kRetinafaceAnchorConfigs = {
    {{2.0f, 1.0f}, {1.0f}, 16, 8},
    {{8.0f, 4.0f}, {1.0f}, 16, 16},
    {{32.0f, 16.0f}, {1.0f}, 16, 32},
};

// Builds the anchors around the centre of the base square. With base 16, ratio 1 and scale 2, the
// centre is 7.5 and the half extent 0.5 * (32 - 1) = 15.5, which gives corners -8 and 23, a side
// of 32 pixels.
std::vector<RetinafaceAnchor> GenerateRetinafaceAnchors(const RetinafaceAnchorConfig& config) {
  const float w = static_cast<float>(config.base_size);
  const float c = (w - 1.0f) * 0.5f;
  const float area = w * w;
  std::vector<RetinafaceAnchor> anchors;
  for (float ratio : config.ratios) {
    // Changes the shape but keeps the area: for base 16 a ratio of 4 would give 8 wide and 32
    // high, still 256.
    const float ws = std::sqrt(area / ratio);
    const float hs = ws * ratio;
    const RetinafaceAnchor base{c - 0.5f * (ws - 1.0f), c - 0.5f * (hs - 1.0f),
                                c + 0.5f * (ws - 1.0f), c + 0.5f * (hs - 1.0f)};
    const float width = base.x1 - base.x0 + 1.0f;
    const float height = base.y1 - base.y0 + 1.0f;
    const float cx = base.x0 + 0.5f * (width - 1.0f);
    const float cy = base.y0 + 0.5f * (height - 1.0f);
    for (float scale : config.scales) {
      const float half_w = 0.5f * (width * scale - 1.0f);
      const float half_h = 0.5f * (height * scale - 1.0f);
      anchors.push_back({cx - half_w, cy - half_h, cx + half_w, cy + half_h});
    }
  }
  return anchors;
}

// Built on the first decode; the guard of a function-local static makes concurrent first
// decodes build it once.
const std::vector<RetinafaceStrideAnchors>& RetinafaceAnchorSet() {
  static const std::vector<RetinafaceStrideAnchors> kAnchorSet = [] {
    std::vector<RetinafaceStrideAnchors> set;
    for (const RetinafaceAnchorConfig& config : kRetinafaceAnchorConfigs) {
      set.push_back({GenerateRetinafaceAnchors(config), config.stride});
    }
    return set;
  }();
  return kAnchorSet;
}

FaceBox DecodeRetinafaceBox(const RetinafaceAnchor& anchor, int32_t stride, uint32_t x, uint32_t y,
                            const float delta[4], float score) {
  const float shift_x = static_cast<float>(stride) * static_cast<float>(x);
  const float shift_y = static_cast<float>(stride) * static_cast<float>(y);
  const float x0 = anchor.x0 + shift_x;
  const float y0 = anchor.y0 + shift_y;
  const float w = anchor.x1 + shift_x - x0 + 1.0f;
  const float h = anchor.y1 + shift_y - y0 + 1.0f;
  const float cx = x0 + 0.5f * (w - 1.0f);
  const float cy = y0 + 0.5f * (h - 1.0f);
  const float pcx = delta[0] * w + cx;
  const float pcy = delta[1] * h + cy;
  // The size deltas are logarithms, so 0 keeps the anchor's size and the factor cannot be
  // negative. A very large delta overflows to infinity; the caller drops such a box with
  // IsFiniteFaceBox.
  const float pw = w * std::exp(delta[2]);
  const float ph = h * std::exp(delta[3]);
  FaceBox box{};
  box.x = pcx - 0.5f * (pw - 1.0f);
  box.y = pcy - 0.5f * (ph - 1.0f);
  box.xe = pcx + 0.5f * (pw - 1.0f);
  box.ye = pcy + 0.5f * (ph - 1.0f);
  box.score = score;
  return box;
}

}  // namespace

RetinafaceDetector::~RetinafaceDetector() { Finalize(); }

bool RetinafaceDetector::Initialize(const HVFDetectorConfig* config, ModelDescHelper* models) {
  Finalize();
  if (config == nullptr || models == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  std::string model_folder;
  // The first callback creates ie_ besides naming its folder, and the second turns that name into
  // the path of the configured model.
  if (!FindBoxDetectorModel(
          HV_HERE, [&](std::string* folder_name) { return CreateIE(config, folder_name); },
          [&](const std::string& folder_name, std::string* path) {
            return models->GetDetectorModelPath(folder_name, config->faceDetectionModel, path);
          },
          &model_folder)) {
    return false;
  }
  RetinafaceModelDescriptor model_descriptor;
  uint32_t min_input_size = 0;
  uint32_t max_input_size = 0;
  uint32_t input_size_stride = 0;
  if (!LoadBoxDetectorDescription(HV_HERE, model_folder, &model_descriptor, &score_threshold_,
                                  &min_input_size, &max_input_size, &input_size_stride)) {
    return false;
  }
  // Must run before the engine starts, because the engine stores the input size and crops each
  // frame to it.
  CalculateDetectionSize(config->frameWidth, config->frameHeight, config->minFaceSize,
                         kRetinafaceMinAnchorSize, min_input_size, max_input_size,
                         input_size_stride, &input_width_, &input_height_, &resize_scale_);
  if (!ie_->Initialize(model_folder, config, input_width_, input_height_, &model_descriptor)) {
    HV_LOG(ERROR) << "failed in ie_.Initialize";
    return false;
  }
  batch_size_ = ie_->GetBatchSize();
  // Set last, so after a failure in an earlier step DetectFaceBox refuses to run.
  inited_ = true;
  return true;
}

bool RetinafaceDetector::CreateIE(const HVFDetectorConfig* config, std::string* folder_name) {
  if (!ChooseDetectorIe(config, folder_name)) return false;
  ie_ = std::make_unique<NcnnRetinafaceIe>();
  return true;
}

bool RetinafaceDetector::Finalize() {
  inited_ = false;
  // There is no engine before the first Initialize or after an earlier Finalize.
  if (ie_) {
    ie_->Finalize();
    ie_.reset();
  }
  input_width_ = 0;
  input_height_ = 0;
  batch_size_ = 1;
  score_threshold_ = 0.0f;
  resize_scale_ = 1.0f;
  return true;
}

bool RetinafaceDetector::DetectFaceBox(Frame** frames, const CropRect* rects,
                                       std::vector<FaceBox>* outputs, uint32_t count) {
  if (!inited_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // An empty request succeeds before the pointers are looked at, so they may be null when count is
  // 0.
  if (count == 0) return true;
  if (frames == nullptr || rects == nullptr || outputs == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  // The pointers are advanced to the group's first frame, so image indices below count from 0
  // within the group. If a later group fails, lists of earlier groups are already filled.
  return ForEachFrameGroup(count, batch_size_, [&](uint32_t first, uint32_t n) {
    if (!BatchRunRetinaFace(frames + first, rects + first, outputs + first, n)) {
      HV_LOG_IN("DetectFaceBox", ERROR) << "failed in BatchRunRetinaFace";
      return false;
    }
    return true;
  });
}

bool RetinafaceDetector::BatchRunRetinaFace(Frame** frames, const CropRect* rects,
                                            std::vector<FaceBox>* outputs, uint32_t count) {
  if (!ie_->Predict(frames, rects, count)) {
    HV_LOG(ERROR) << "failed in ie_.Predict";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<FaceBox>& output = outputs[i];
    output.clear();
    // The strides append to one list, so a face found at two strides ends up as overlapping boxes
    // in the same list when the overlap threshold is applied.
    for (uint32_t s = 0; s < kRetinafaceDetectorStrides; ++s) {
      if (!RunRetinafacePerStride(i, s, &output)) {
        HV_LOG(ERROR) << "failed in RunRetinafacePerStride";
        return false;
      }
    }
    FinishCropBoxes(&output, kRetinafaceNmsThreshold, input_width_, input_height_, rects[i],
                    frames[i]);
    HV_LOG(INFO) << "image id = " << i << ", box size = " << output.size();
  }
  return true;
}

bool RetinafaceDetector::RunRetinafacePerStride(uint32_t image, uint32_t stride_index,
                                                std::vector<FaceBox>* output) {
  uint32_t width = 0;
  uint32_t height = 0;
  if (!ie_->GetFeatureSize(stride_index, &width, &height)) {
    HV_LOGF(ERROR, "failed in ie->GetFeatureSize for %u", stride_index);
    return false;
  }
  const RetinafaceStrideAnchors& stride_anchors = RetinafaceAnchorSet()[stride_index];
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t a = 0; a < kRetinafaceAnchorsPerCell; ++a) {
        float score = 0.0f;
        // Channels 0 and 1 hold the background scores, so anchor a has its face score in channel 2
        // + a.
        if (!ie_->GetConfResult(stride_index, kRetinafaceAnchorsPerCell + a, image, x, y, &score)) {
          HV_LOGF(ERROR, "failed in GetConfResult, i = %d, x = %d, y = %d", static_cast<int>(image),
                  static_cast<int>(x), static_cast<int>(y));
          return false;
        }
        // Written as a negation so that a NaN score is skipped as well; a score equal to the
        // threshold is kept. The deltas are read only for cells that pass.
        if (!(score >= score_threshold_)) continue;
        float delta[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        if (!ie_->GetRegResult(stride_index, a, image, x, y, delta)) {
          HV_LOGF(ERROR, "failed in GetRegResult, i = %d, x = %d, y = %d", static_cast<int>(image),
                  static_cast<int>(x), static_cast<int>(y));
          return false;
        }
        const FaceBox box = DecodeRetinafaceBox(stride_anchors.anchors[a], stride_anchors.stride, x,
                                                y, delta, score);
        if (IsFiniteFaceBox(box)) output->push_back(box);
      }
    }
  }
  return true;
}

}  // namespace HVF
