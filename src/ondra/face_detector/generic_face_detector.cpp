/*
 * Finds faces in whole frames or around earlier boxes, and adds landmarks to them. A box detector
 * picked by model id finds the boxes, which are filtered by size, handed to the landmark detector,
 * clamped to the frame and put in the configured order; tracking also merges the boxes from
 * several crops of one frame. Initialize must succeed before DetectFace or TrackFace is called.
 * Both reuse member vectors as working space, so calls on one object must not overlap.
 */
#include "ondra/face_detector/generic_face_detector.h"

#include <algorithm>

#include "hv_utility/logging/log_from.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/api/frame.h"
#include "ondra/common/detection_utils.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/face_detector/retinaface/retinaface_detector.h"
#include "ondra/face_detector/ssdlite/ssdlite_detector.h"

namespace HVF {

namespace {

// The landmark batch is four faces per frame of a detector batch, with an upper limit of 64.
constexpr uint32_t kGenericLandmarkBatchFactor = 4;
constexpr uint32_t kGenericLandmarkMaxBatch = 64;
constexpr int32_t kGenericLandmarkFeatureModelId = 14;
constexpr float kGenericTrackNmsThreshold = 0.4f;
constexpr int32_t kGenericNmsIou = 0;

// Several ids share one detector class, which receives the full configuration in Initialize. An id
// not listed gives null, which the caller reports as unsupported.
std::unique_ptr<FaceBoxDetector> GenericBoxDetectorForModel(int32_t model_id) {
  switch (model_id) {
    case 10:
    case 1000:
    case 1100:
      return std::make_unique<RetinafaceDetector>();
    case 100:
    case 101:
    case 1101:
    case 1102:
      return std::make_unique<SSDLiteDetector>();
    default:
      return nullptr;
  }
}

// With a limit of 640, -5 becomes 0, 652 becomes 640 and 300 stays.
float GenericClamp(float value, float limit) {
  // Also turns NaN into 0: only a value above 0 is kept.
  if (!(value > 0.0f)) return 0.0f;
  return value > limit ? limit : value;
}

}  // namespace

GenericFaceDetector::GenericFaceDetector() = default;

// Finalize checks for a missing box detector, so destruction also works on an object that was
// never initialized or whose Initialize failed halfway.
GenericFaceDetector::~GenericFaceDetector() { Finalize(); }

bool GenericFaceDetector::CreateFaceBoxDetector(const HVFDetectorConfig* config,
                                                ModelDescHelper* /*models*/,
                                                std::unique_ptr<FaceBoxDetector>* slot) {
  // A factory, when set, replaces the built-in table completely: if it returns null, the table is
  // not consulted. The slot is written only on success.
  const int32_t model_id = static_cast<int32_t>(config->faceDetectionModel);
  std::unique_ptr<FaceBoxDetector> detector =
      factory_ ? factory_(model_id) : GenericBoxDetectorForModel(model_id);
  if (detector == nullptr) {
    HV_LOG(ERROR) << "unsupported mode" << model_id;
    return false;
  }
  *slot = std::move(detector);
  return true;
}

// Tears down any earlier set-up before it looks at the arguments, so even a call with a null
// pointer leaves the object uninitialized. The flag is set only after both detectors are ready;
// after a failure at any step DetectFace and TrackFace refuse to run.
bool GenericFaceDetector::Initialize(const HVFDetectorConfig* config, ModelDescHelper* models) {
  initialized_ = false;
  landmark_detector_.Finalize();
  if (face_box_detector_ != nullptr) {
    face_box_detector_->Finalize();
    face_box_detector_.reset();
  }
  batch_size_ = 1;
  if (config == nullptr || models == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  HV_LOG(INFO) << "model id = " << static_cast<int32_t>(config->faceDetectionModel);
  if (!CreateFaceBoxDetector(config, models, &face_box_detector_)) {
    HV_LOG(ERROR) << "failed in CreateFaceBoxDetector";
    return false;
  }
  if (!face_box_detector_->Initialize(config, models)) {
    HV_LOG(ERROR) << "failed in face_box_detector_->Initialize";
    return false;
  }
  // Known only once the box detector is initialized, and needed below for the landmark batch.
  batch_size_ = face_box_detector_->GetBatchSize();

  HVFFaceAttrConfig landmark_config{};
  // Assigns just the HVFConfig part that both configuration types inherit, so shared settings
  // carry over while the attribute fields keep their zero values until set below.
  static_cast<HVFConfig&>(landmark_config) = static_cast<const HVFConfig&>(*config);
  // A detector batch of 1 gives 4, 8 gives 32, and 16 or more gives 64. Limiting the batch before
  // multiplying keeps a huge value from wrapping around to a small one.
  landmark_config.batchSize =
      std::min(kGenericLandmarkBatchFactor * std::min(batch_size_, kGenericLandmarkMaxBatch),
               kGenericLandmarkMaxBatch);
  landmark_config.feature_model_id = kGenericLandmarkFeatureModelId;
  landmark_config.normalize_feature = true;
  landmark_config.enable_emotion = true;
  landmark_config.enable_age = true;
  landmark_config.enable_gender = true;
  landmark_config.enable_three_class = true;
  landmark_config.landmark_model_id = config->landmarkModel;
  FaceAttrParameter parameter{};
  if (!landmark_detector_.Initialize(&landmark_config, models, &parameter)) {
    HV_LOG(ERROR) << "failed in landmark_detector_.Initialize";
    return false;
  }
  initialized_ = true;
  min_face_size_ = config->minFaceSize;
  max_face_size_ = config->maxFaceSize;
  output_order_ = static_cast<int32_t>(config->detectOutputOrder);
  return true;
}

// Resets the flag first and can be called repeatedly: the box detector is released once and its
// pointer cleared.
bool GenericFaceDetector::Finalize() {
  initialized_ = false;
  landmark_detector_.Finalize();
  if (face_box_detector_ != nullptr) {
    face_box_detector_->Finalize();
    face_box_detector_.reset();
  }
  batch_size_ = 1;
  return true;
}

void GenericFaceDetector::FilterBySize(std::vector<std::vector<FaceBox>>* results) const {
  for (std::vector<FaceBox>& boxes : *results) {
    FilterBoxesBySize(&boxes, min_face_size_, max_face_size_);
  }
}

void GenericFaceDetector::LogResults(const std::vector<std::vector<FaceBox>>& results,
                                     uint32_t count) const {
  for (uint32_t i = 0; i < count; ++i) {
    HV_LOG(INFO) << "img idx = " << i;
    PrintBoxes(hv_utility::LS_INFO, results[i]);
  }
}

// Searches each frame as a single crop of its full size. On failure `results` may already hold
// boxes without landmarks, so it should be read only after true.
bool GenericFaceDetector::DetectFace(Frame** frames, uint32_t count,
                                     std::vector<std::vector<FaceBox>>* results) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (results == nullptr || (frames == nullptr && count > 0)) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  crop_rects_.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    crop_rects_[i] = CropRect{0, 0, static_cast<int32_t>(frames[i]->GetWidth()),
                              static_cast<int32_t>(frames[i]->GetHeight())};
  }
  // The box detector writes through results->data(), so the list must have one entry per frame
  // beforehand; surplus entries from an earlier call are cut off.
  results->resize(count);
  if (!face_box_detector_->DetectFaceBox(frames, crop_rects_.data(), results->data(), count)) {
    HV_LOG(ERROR) << "failed in face_box_detector_->DetectFaceBox";
    return false;
  }
  // Filtering comes before the landmark step, so no landmark work is spent on faces of an unwanted
  // size.
  FilterBySize(results);
  if (!DetectLandmarkAndReorder(frames, count, results)) {
    HV_LOG(ERROR) << "failed in DetectLandmarkAndReorder";
    return false;
  }
  LogResults(*results, count);
  return true;
}

// Searches one crop around each earlier box instead of the whole frame, so the cost grows with the
// number of known faces, and a face far from all of them is not found. A frame without earlier
// boxes gets an empty result.
bool GenericFaceDetector::TrackFace(Frame** frames, uint32_t count,
                                    const std::vector<std::vector<FaceBox>>* earlier_boxes,
                                    std::vector<std::vector<FaceBox>>* results) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (results == nullptr || earlier_boxes == nullptr || (frames == nullptr && count > 0)) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  // Extra lists are tolerated and ignored; missing ones are refused, because CollectSearchCrops
  // reads one list per frame.
  if (earlier_boxes->size() < count) {
    HV_LOG(ERROR) << "earlier box lists = " << earlier_boxes->size() << " for " << count
                  << " frames";
    return false;
  }
  if (!CollectSearchCrops(frames, count, *earlier_boxes)) return false;
  const auto crops = static_cast<uint32_t>(crop_rects_.size());
  if (!face_box_detector_->DetectFaceBox(crop_frames_.data(), crop_rects_.data(),
                                         crop_results_.data(), crops)) {
    HV_LOG(ERROR) << "failed in face_box_detector_->DetectFaceBox";
    return false;
  }
  FilterBySize(&crop_results_);
  merged_boxes_.resize(count);
  // Clearing the inner lists keeps their memory for the next call; without it, boxes of an earlier
  // call would be merged into this one.
  for (std::vector<FaceBox>& merged : merged_boxes_) merged.clear();
  for (uint32_t k = 0; k < crops; ++k) {
    // Leads a crop's boxes back to the frame it was cut from. If three frames had 2, 0 and 1
    // earlier boxes, the indices are 0, 0, 2, and the second frame's list stays empty.
    std::vector<FaceBox>& merged = merged_boxes_[crop_frame_indices_[k]];
    merged.insert(merged.end(), crop_results_[k].begin(), crop_results_[k].end());
  }
  results->resize(count);
  for (uint32_t f = 0; f < count; ++f) {
    (*results)[f].clear();
    // Search squares of neighbouring faces can overlap and find the same face twice. The
    // suppression inside the box detector works within one crop, so duplicates across crops have
    // to be removed here.
    NmsFaceBoxes(&merged_boxes_[f], kGenericNmsIou, &(*results)[f], kGenericTrackNmsThreshold);
  }
  if (!DetectLandmarkAndReorder(frames, count, results)) {
    HV_LOG(ERROR) << "failed in DetectLandmarkAndReorder";
    return false;
  }
  LogResults(*results, count);
  return true;
}

// Fills three parallel lists, in which entry k gives the square, the frame pointer and the frame
// index of crop k. A frame appears once per earlier box that is kept, and the lists must be
// extended together.
bool GenericFaceDetector::CollectSearchCrops(Frame** frames, uint32_t count,
                                             const std::vector<std::vector<FaceBox>>& earlier) {
  crop_rects_.clear();
  crop_frames_.clear();
  crop_frame_indices_.clear();
  size_t skipped = 0;
  for (uint32_t f = 0; f < count; ++f) {
    const uint32_t width = frames[f]->GetWidth();
    const uint32_t height = frames[f]->GetHeight();
    // A frame without pixels is left to the box detector, which refuses it.
    const bool has_pixels = width != 0 && height != 0;
    for (const FaceBox& box : earlier[f]) {
      CropRect rect{};
      // One box that cannot be turned into a square fails the whole call, for all frames.
      if (!BoxToTrackRect(box, &rect)) {
        HV_LOG_FROM("TrackFace", ERROR) << "failed in BoxToTrackRect";
        return false;
      }
      // A stream's frames may shrink: a face found near the edge of a larger frame can leave a
      // search square with no pixel of this one, which no crop can show.
      if (has_pixels && !CropRectMeetsFrame(rect, width, height)) {
        ++skipped;
        continue;
      }
      crop_rects_.push_back(rect);
      crop_frames_.push_back(frames[f]);
      crop_frame_indices_.push_back(f);
    }
  }
  if (skipped != 0) {
    HV_LOG_FROM("TrackFace", INFO) << "skipped " << skipped << " search squares outside the frame";
  }
  // Sized to the crops that were kept, skipped squares excluded, because the box detector fills
  // one entry for each.
  crop_results_.resize(crop_rects_.size());
  return true;
}

// Completes the boxes of both DetectFace and TrackFace. The order matters: drop boxes outside the
// frame, extract landmarks, copy them over, clamp, and reorder last.
bool GenericFaceDetector::DetectLandmarkAndReorder(Frame** frames, uint32_t count,
                                                   std::vector<std::vector<FaceBox>>* boxes) {
  if (boxes == nullptr || boxes->size() < count) {
    HV_LOG(ERROR) << "invalid argument, box lists for fewer frames than " << count;
    return false;
  }
  frame_list_.assign(frames, frames + count);
  // The check above lets longer lists through; cutting them here gives the landmark detector
  // equally many frames and box lists.
  boxes->resize(count);
  // The network input is padded past the frame and search squares reach past its edges, so a
  // box may lie beyond the frame; its landmark crop would fail the whole batch.
  for (uint32_t i = 0; i < count; ++i) {
    const size_t dropped =
        DropBoxesOutsideFrame(&(*boxes)[i], static_cast<float>(frames[i]->GetWidth()),
                              static_cast<float>(frames[i]->GetHeight()));
    if (dropped != 0) HV_LOG(INFO) << "dropped " << dropped << " boxes outside the frame";
  }
  if (!landmark_detector_.ExtractFaceAttr(frame_list_, *boxes, &landmark_results_)) {
    HV_LOG(ERROR) << "failed in landmark_detector_.ExtractFaceAttr";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const float width = static_cast<float>(frames[i]->GetWidth());
    const float height = static_cast<float>(frames[i]->GetHeight());
    std::vector<FaceBox>& frame_boxes = (*boxes)[i];
    for (size_t j = 0; j < frame_boxes.size(); ++j) {
      FaceBox& box = frame_boxes[j];
      // Results are matched to boxes by position, so nothing may drop or reorder boxes between the
      // extraction and this copy.
      box.landmarks = landmark_results_[i][j].landmarks;
      // Clamping follows the extraction, so landmarks are computed from the box as it was
      // detected, while the caller receives corners within the frame.
      box.x = GenericClamp(box.x, width);
      box.xe = GenericClamp(box.xe, width);
      box.y = GenericClamp(box.y, height);
      box.ye = GenericClamp(box.ye, height);
    }
    // Sorting is safe for the landmarks at this point, since they are now stored in the boxes and
    // move with them.
    if (!ReorderBoxes(&frame_boxes, output_order_)) {
      HV_LOG(ERROR) << "failed in ReorderBoxes";
      return false;
    }
  }
  return true;
}

}  // namespace HVF
