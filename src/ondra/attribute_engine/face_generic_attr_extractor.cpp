/*
 * Turns the boxes of a call into network runs and passes the raw outputs to the owner's callback.
 * Initialize must succeed first: it loads the engine and description, compares the two where it
 * can, and sizes the per-item buffers. An Extract call then has Batch copy items into those
 * buffers, and a Run method fills warps_ or rects_ for them and starts the inference. FinishRun
 * and OutputForCallback check the result and deliver it before the buffers are reused. The buffers
 * are shared by all the Extract calls, so a callback must not start another extraction on the same
 * object.
 */
#include "ondra/attribute_engine/face_generic_attr_extractor.h"

#include <cmath>
#include <limits>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_from.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/attribute_engine/face_attr_ie.h"
#include "ondra/attribute_engine/ncnn/ncnn_face_attr_ie.h"
#include "ondra/common/detection_utils.h"
#include "ondra/common/image_utils.h"
#include "ondra/common/math_utils.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/inference_engine/inference_engine_helper.h"

namespace HVF {

namespace {

constexpr uint32_t kColourChannels = 3;
constexpr uint32_t kGrayChannels = 1;

// Truncates toward zero into an int32, saturating (and 0 for NaN) instead of overflowing.
int32_t TruncateToInt(float value) {
  // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  const float truncated = RoundTowardZero(value);
  // The upper bound is 2^31 because float cannot hold 2147483647 exactly, so the test is >=. The
  // lower bound, -2^31, is itself a valid int32, so only values below it saturate. 12.9 gives 12
  // and -3.7 gives -3.
  if (truncated >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (truncated < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(truncated);
}

// The size is truncated from the float difference, not taken between truncated corners. With x =
// 10.6 and xe = 20.4 the rectangle starts at 10 and is 9 wide (9.8 truncated), where truncated
// corners would give 10. Nothing here rejects an inverted box: xe below x by one or more gives a
// negative width.
template <typename Box>
CropRect CropResizeRect(const Box& box) {
  return CropRect{TruncateToInt(box.x), TruncateToInt(box.y), TruncateToInt(box.xe - box.x),
                  TruncateToInt(box.ye - box.y)};
}

// Views the landmarks as one flat run of floats starting at eyeLeft.x, the form
// computeSimilarityTransform takes. The assertion stops the build if the struct gains a field or
// padding, since the run would then no longer match the anchors value for value.
const float* LandmarkValues(const FaceBox& box) {
  static_assert(sizeof(FaceLandmarks) == FaceAttrModelDesc::kMaxAnchorCount * sizeof(float),
                "landmarks are five (x, y) float pairs");
  return &box.landmarks.eyeLeft.x;
}

// Degenerate landmarks (all at one point, say) give a matrix of NaN or
// infinity, or one that maps the face onto a single point or line; warping
// with it would run the network on garbage.
bool IsUsableGenericAttrWarp(const WarpParameters& warp) {
  for (const float value : warp.values) {
    if (!std::isfinite(value)) return false;
  }
  // Entries 0, 1, 3 and 4 are the linear part of the matrix. With 1, 2, 2, 4 the determinant is
  // 1*4 - 2*2 = 0: the plane collapses onto a line and the matrix is refused. Double keeps small
  // scales alive: 1e-25 * 1e-25 is 1e-50 here but would underflow to 0 in float.
  const double det = static_cast<double>(warp.values[0]) * warp.values[4] -
                     static_cast<double>(warp.values[1]) * warp.values[3];
  return std::isfinite(det) && det != 0.0;
}

}  // namespace

FaceGenericAttrExtractor::FaceGenericAttrExtractor() = default;

FaceGenericAttrExtractor::~FaceGenericAttrExtractor() { Finalize(); }

bool FaceGenericAttrExtractor::Initialize(const HVFConfig* config, ModelDescHelper* desc_helper,
                                          const std::string& model_name,
                                          FaceGenericAttrExtractorCallback* callback) {
  // Releases the previous model first, so a failure further down leaves the object uninitialized
  // instead of running on the old engine.
  Finalize();
  // Stored before the argument checks because the error lines from here on name the model.
  model_name_ = model_name;
  HV_LOG(INFO) << "model_name_ = " << model_name_;
  if (config == nullptr || desc_helper == nullptr || callback == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  if (!CreateIes(config, desc_helper)) {
    HV_LOGF(ERROR, "failed in CreateIE for %s", model_name_.c_str());
    return false;
  }
  // The engine decides the batch size, so this has to follow CreateIes. Batch and the Run methods
  // write these buffers by index and never grow them; each needs batch_size_ slots.
  batch_size_ = face_attr_ie_->GetBatchSize();
  frames_.resize(batch_size_);
  face_boxes_.resize(batch_size_);
  person_boxes_.resize(batch_size_);
  object_boxes_.resize(batch_size_);
  warps_.resize(batch_size_);
  rects_.resize(batch_size_);
  items_.resize(batch_size_);
  // Set only after every step that can fail, since the Extract calls and GetInputSize test nothing
  // else before using the engine and buffers.
  initialized_ = true;
  callback_ = callback;
  return true;
}

// The order matters: the engine choice gives the folder name, the folder locates the description,
// and the description must pass its entry check before the engine loads from it. A failure may
// leave face_attr_ie_ created, but initialized_ stays false, so no Extract call reaches it.
bool FaceGenericAttrExtractor::CreateIes(const HVFConfig* config, ModelDescHelper* desc_helper) {
  const char* name = model_name_.c_str();
  int32_t ie_type = 0;
  std::string ie_folder_name;
  if (!InferenceEngineHelper::ChooseIe(config->inferenceEngine, &ie_type, &ie_folder_name)) {
    HV_LOGF(ERROR, "failed in InferenceEngineHelper::ChooseIe ie = %d for %s",
            static_cast<int32_t>(config->inferenceEngine), name);
    return false;
  }
  // NCNN is the only engine created here; any other type that ChooseIe returns is refused before a
  // model path is looked up.
  if (ie_type != InferenceEngineHelper::kNcnnEngine) {
    HV_LOGF(ERROR, "unsupportted ie = %d for %s", ie_type, name);
    return false;
  }
  face_attr_ie_ = std::make_unique<NcnnFaceAttrIe>();
  std::string ie_folder;
  if (!desc_helper->GetFaceAttrModelPath(ie_folder_name, &ie_folder)) {
    HV_LOGF(ERROR, "failed in desc_helper.GetFaceAttrModelPath for %s", name);
    return false;
  }
  FaceAttrModelDesc model_desc;
  if (!model_desc.Initialize(ie_folder, desc_helper->GetCommonModelFolder(), model_name_)) {
    HV_LOGF(ERROR, "failed in mode_desc.Initialize for %s", name);
    return false;
  }
  if (!model_desc.CheckModelEntries()) {
    HV_LOGF(ERROR, "failed in model_desc.CheckModelEntries for %s", name);
    return false;
  }
  if (!face_attr_ie_->Initialize(&model_desc, config)) {
    HV_LOGF(ERROR, "failed in face_attr_ie_->Initialize for %s", name);
    return false;
  }
  // The second check relies on the flags and output sizes that the first one reads, so it must run
  // second and is skipped when reading fails. Both log under this method's name.
  return ReadDescription(__func__, &model_desc) && CheckOutputsAgainstNetwork(__func__);
}

bool FaceGenericAttrExtractor::ReadDescription(const char* operation,
                                               FaceAttrModelDesc* model_desc) {
  if (!model_desc->GetUseWarp(&use_warp_)) {
    HV_LOG_FROM(operation, ERROR) << "failed in model_desc.GetUseWarp";
    return false;
  }
  if (!model_desc->GetUseOldWarpMethod(&use_old_warp_method_)) {
    HV_LOG_FROM(operation, ERROR) << "failed in model_desc.GetUseOldWarpMethod";
    return false;
  }
  if (!model_desc->GetUseWarpAndCrop(&use_warp_and_crop_)) {
    HV_LOG_FROM(operation, ERROR) << "failed in model_desc.GetUseWarpAndCrop";
    return false;
  }
  if (!model_desc->GetUseWarpAndEclipseNormalize(&use_warp_and_eclipse_normalize_)) {
    HV_LOG_FROM(operation, ERROR) << "failed in model_desc.GetUseWarpAndEclipseNormalize";
    return false;
  }
  // Only the warping modes need reference points. For a pure crop model has_anchors_ stays false,
  // and ComputeWarp refuses to run instead of fitting to unset anchors.
  if (use_warp_ || use_warp_and_crop_ || use_warp_and_eclipse_normalize_) {
    // The count is in floats, not points: 10 stands for five landmarks and 4 for two, while 2 is
    // too few and 5 would split a pair.
    if (!model_desc->GetAnchors(anchors_, &anchor_count_)) {
      HV_LOG_FROM(operation, ERROR) << "failed in model_desc.GetAnchors";
      return false;
    }
    // A similarity needs at least two (x, y) points.
    if (anchor_count_ < 4 || anchor_count_ % 2 != 0) {
      HV_LOGF_FROM(operation, ERROR, "invalid anchor count = %u for %s", anchor_count_,
                   model_name_.c_str());
      return false;
    }
    // Set only once the count has passed, because ComputeWarp takes this flag as proof that both
    // the anchors and their count are usable.
    has_anchors_ = true;
  }
  if (!model_desc->GetOutputSizeList(&output_sizes_)) {
    HV_LOGF_FROM(operation, ERROR, "failed in model_desc.GetOutputSizeList for %s",
                 model_name_.c_str());
    return false;
  }
  if (!model_desc->GetFaceSize(&input_width_, &input_height_)) {
    HV_LOG_FROM(operation, ERROR) << "failed in model_desc.GetFaceSize";
    return false;
  }
  return true;
}

// The owners read every output through the description's sizes, so a description that does not
// match its network would make them read past the outputs.
bool FaceGenericAttrExtractor::CheckOutputsAgainstNetwork(const char* operation) {
  const uint32_t output_count = static_cast<uint32_t>(face_attr_ie_->GetOutputLengths().size());
  // The loop below indexes output_sizes_ by network output, so the two counts are compared before
  // any length is.
  if (output_sizes_.size() != output_count) {
    HV_LOGF_FROM(operation, ERROR, "output size list has %u entries, the network %u outputs for %s",
                 static_cast<uint32_t>(output_sizes_.size()), output_count, model_name_.c_str());
    return false;
  }
  // The input of a warp-and-crop model is only known per call; its runs are checked then.
  if (use_warp_and_crop_ && !use_warp_ && !use_warp_and_eclipse_normalize_) return true;
  // Follows the precedence of ExtractFaceAttr, so the probe uses the channel count of the real
  // runs. Warp alone, or warp together with ellipse normalisation, gives 3; ellipse normalisation
  // alone gives 1; neither flag means a colour crop, again 3. A change to the dispatch there needs
  // the same change here.
  const uint32_t channels =
      !use_warp_ && use_warp_and_eclipse_normalize_ ? kGrayChannels : kColourChannels;
  std::vector<uint32_t> lengths;
  if (!face_attr_ie_->ProbeOutputLengths(channels, &lengths)) {
    HV_LOGF_FROM(operation, ERROR, "failed in face_attr_ie_->ProbeOutputLengths for %s",
                 model_name_.c_str());
    return false;
  }
  for (size_t o = 0; o < lengths.size(); ++o) {
    // Compared without a batch factor, as the description counts values per item;
    // OutputForCallback does the same check multiplied by the batch's item count.
    if (lengths[o] != output_sizes_[o]) {
      HV_LOGF_FROM(operation, ERROR, "output %u holds %u values, the description says %u for %s",
                   static_cast<uint32_t>(o), lengths[o], output_sizes_[o], model_name_.c_str());
      return false;
    }
  }
  return true;
}

// Can be called repeatedly and before any Initialize; the destructor and Initialize both rely on
// that. The callback is only forgotten, because the owner keeps it. The batch size returns to 1,
// which is what GetBatchSize then reports.
bool FaceGenericAttrExtractor::Finalize() {
  initialized_ = false;
  callback_ = nullptr;
  batch_size_ = 1;
  has_anchors_ = false;
  face_attr_ie_.reset();
  frames_.clear();
  warps_.clear();
  rects_.clear();
  items_.clear();
  return true;
}

// On failure the two outputs are left untouched, so the caller must look at the return value
// before using them.
bool FaceGenericAttrExtractor::GetInputSize(uint32_t* width, uint32_t* height) const {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  *width = input_width_;
  *height = input_height_;
  return true;
}

uint32_t FaceGenericAttrExtractor::GetOutputSizeList() const {
  return output_sizes_.empty() ? 0 : output_sizes_[0];
}

// Batch walks the frames and reads boxes[f] for each, so a shorter box list would be read past its
// end. A frame without boxes still needs its own empty list.
bool FaceGenericAttrExtractor::CheckItems(const char* operation, size_t frame_count,
                                          size_t box_list_count) const {
  if (frame_count != box_list_count) {
    HV_LOGF_FROM(operation, ERROR, "frame count = %zu and box list count = %zu differ", frame_count,
                 box_list_count);
    return false;
  }
  return true;
}

// Items are packed across frame borders. With batch_size_ = 4 and two frames of 3 and 2 boxes, the
// first run gets (0,0), (0,1), (0,2), (1,0) and the second gets (1,1) alone. The slots are
// overwritten from 0 after each run, so `run` must have finished with them, callback included,
// when it returns.
template <typename Box, typename Run>
bool FaceGenericAttrExtractor::Batch(const std::vector<Frame*>& frames,
                                     const std::vector<std::vector<Box>>& boxes,
                                     std::vector<Box>* batch_boxes, Run run) {
  uint32_t count = 0;
  for (size_t f = 0; f < frames.size(); ++f) {
    for (size_t b = 0; b < boxes[f].size(); ++b) {
      frames_[count] = frames[f];
      (*batch_boxes)[count] = boxes[f][b];
      items_[count] = {static_cast<uint32_t>(f), static_cast<uint32_t>(b)};
      // Running at exactly batch_size_ keeps count below the buffer size whenever a slot is
      // written.
      if (++count == batch_size_) {
        if (!run(count)) return false;
        count = 0;
      }
    }
  }
  // Runs the partly filled last batch. A call with no boxes at all, or one whose items fill whole
  // batches, ends with count 0 and succeeds without a further run.
  return count == 0 || run(count);
}

bool FaceGenericAttrExtractor::ExtractFaceAttr(const std::vector<Frame*>& frames,
                                               const std::vector<std::vector<FaceBox>>& boxes) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (!CheckItems(__func__, frames.size(), boxes.size())) return false;
  // The mode is picked from the description's flags. When both flags are set the plain warp wins,
  // which CheckOutputsAgainstNetwork assumes when it picks the channels.
  const bool ok = Batch(frames, boxes, &face_boxes_, [this](uint32_t count) {
    if (use_warp_) return RunFaceAttrExtractionByWarp(count);
    if (use_warp_and_eclipse_normalize_) {
      return RunFaceAttrExtractionByWarpAndEclipseNormalizeGray(count);
    }
    return RunFaceAttrExtractorByCrop(count);
  });
  if (!ok) {
    HV_LOGF(ERROR, "failed in RunFaceExtractionfor %s", model_name_.c_str());
    return false;
  }
  return true;
}

bool FaceGenericAttrExtractor::ExtractFaceAttrByWarpAndCrop(
    const std::vector<Frame*>& frames, const std::vector<std::vector<FaceBox>>& boxes,
    uint32_t warp_width, uint32_t warp_height, const CropRect& crop) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (!CheckItems(__func__, frames.size(), boxes.size())) return false;
  // Capturing by reference is fine because Batch calls the lambda only before it returns. The warp
  // size and crop are the same for all faces of the call, and the description's warp flags are not
  // consulted.
  const bool ok = Batch(frames, boxes, &face_boxes_, [&](uint32_t count) {
    return RunFaceAttrExtractionByWarpAndCropGray(count, warp_width, warp_height, crop);
  });
  if (!ok) {
    HV_LOGF(ERROR, "failed in RunFaceExtractionfor %s", model_name_.c_str());
    return false;
  }
  return true;
}

bool FaceGenericAttrExtractor::ExtractPersonAttr(const std::vector<Frame*>& frames,
                                                 const std::vector<std::vector<PersonBox>>& boxes) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (!CheckItems(__func__, frames.size(), boxes.size())) return false;
  // Persons and objects are cropped whatever the warp flags say, since their paths never call
  // ComputeWarp and so need no anchors.
  if (!Batch(frames, boxes, &person_boxes_,
             [this](uint32_t count) { return RunPersonAttrExtractionByCropResize(count); })) {
    HV_LOGF(ERROR, "failed in RunPersonAttrExtractionByCropResize, model name = %s",
            model_name_.c_str());
    return false;
  }
  return true;
}

bool FaceGenericAttrExtractor::ExtractObjectAttr(const std::vector<Frame*>& frames,
                                                 const std::vector<std::vector<ObjectBox>>& boxes) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (!CheckItems(__func__, frames.size(), boxes.size())) return false;
  if (!Batch(frames, boxes, &object_boxes_,
             [this](uint32_t count) { return RunObjectAttrExtractionByCropResize(count); })) {
    HV_LOGF(ERROR, "failed in RunObjectAttrExtractionByCropResize, model name = %s",
            model_name_.c_str());
    return false;
  }
  return true;
}

// Fits a similarity between the anchors and the face's landmarks, paired by position, so the
// anchors must be listed in landmark order. `use_old_warp_method` also decides the direction of
// the result: true maps output to frame, false maps frame to output. Callers must pass the one
// their inference call expects.
bool FaceGenericAttrExtractor::ComputeWarp(const char* operation, const FaceBox& box,
                                           bool use_old_warp_method, WarpParameters* warp) const {
  if (!has_anchors_) {
    HV_LOGF_FROM(operation, ERROR, "no anchors for %s", model_name_.c_str());
    return false;
  }
  if (!ImageUtils::computeSimilarityTransform(anchors_, anchor_count_, LandmarkValues(box), warp,
                                              use_old_warp_method)) {
    HV_LOG_FROM(operation, ERROR) << "failed in computeSimilarityTransform";
    return false;
  }
  if (!IsUsableGenericAttrWarp(*warp)) {
    HV_LOG_FROM(operation, ERROR) << "warp parameters are not finite or singular";
    return false;
  }
  return true;
}

bool FaceGenericAttrExtractor::RunFaceAttrExtractionByWarp(uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!ComputeWarp(__func__, face_boxes_[i], use_old_warp_method_, &warps_[i])) return false;
    // The old method's matrix maps the reference onto the face; the colour warp applies its
    // matrix from frame to output, so it gets the inverse.
    if (use_old_warp_method_) warps_[i] = ImageUtils::InvertWarpParameters(warps_[i]);
    // Checked again because inverting can overflow: a scale of 1e-39 is finite and has a non-zero
    // determinant, yet its inverse, 1e39, is beyond float's limit of about 3.4e38.
    if (!IsUsableGenericAttrWarp(warps_[i])) {
      HV_LOG(ERROR) << "warp parameters are not finite or singular";
      return false;
    }
  }
  // The inference is an argument, so it has already run when FinishRun starts; FinishRun only
  // judges its result. The other Run methods use the same pattern.
  return FinishRun(__func__, face_attr_ie_->InferenceByWarp(frames_.data(), warps_.data(), count),
                   "InferenceByWarp", count);
}

bool FaceGenericAttrExtractor::RunFaceAttrExtractionByWarpAndEclipseNormalizeGray(uint32_t count) {
  // The ellipse normalisation applies its matrix from output to frame: the old method's direction.
  for (uint32_t i = 0; i < count; ++i) {
    // Passes true whatever use_old_warp_method_ says, and does not invert the result, as this
    // inference needs the output-to-frame direction.
    if (!ComputeWarp(__func__, face_boxes_[i], true, &warps_[i])) return false;
  }
  return FinishRun(__func__,
                   face_attr_ie_->InferenceByWarpAndEclipseNormalize(
                       frames_.data(), warps_.data(), input_width_, input_height_, count),
                   "InferenceByWarpAndEclipseNormalize", count);
}

bool FaceGenericAttrExtractor::RunFaceAttrExtractorByCrop(uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    // A single box that cannot be turned into a rectangle fails the batch, and with it the rest of
    // the call.
    if (!BoxToCropRect(face_boxes_[i], &rects_[i])) {
      HV_LOG(ERROR) << "failed in BoxToCropRect";
      return false;
    }
  }
  return FinishRun(__func__, face_attr_ie_->InferenceByCrop(frames_.data(), rects_.data(), count),
                   "InferenceByCrop", count);
}

bool FaceGenericAttrExtractor::RunFaceAttrExtractionByWarpAndCropGray(uint32_t count,
                                                                      uint32_t warp_width,
                                                                      uint32_t warp_height,
                                                                      const CropRect& crop) {
  for (uint32_t i = 0; i < count; ++i) {
    // Uses the new method whatever the description asks for, so the matrix goes from frame to
    // output and needs no inversion.
    if (!ComputeWarp(__func__, face_boxes_[i], false, &warps_[i])) return false;
    // The engine takes one rectangle per item, so the shared crop is copied into each slot in use.
    rects_[i] = crop;
  }
  return FinishRun(
      __func__,
      face_attr_ie_->InferenceByWarpAndCrop(frames_.data(), rects_.data(), warps_.data(),
                                            warp_width, warp_height, count),
      "InferenceByWarpAndCrop", count);
}

bool FaceGenericAttrExtractor::RunPersonAttrExtractionByCropResize(uint32_t count) {
  // CropResizeRect reports no failure, so unlike the face crop there is nothing to check before
  // the inference.
  for (uint32_t i = 0; i < count; ++i) rects_[i] = CropResizeRect(person_boxes_[i]);
  return FinishRun(__func__, face_attr_ie_->InferenceByCrop(frames_.data(), rects_.data(), count),
                   "InferenceByCrop", count);
}

bool FaceGenericAttrExtractor::RunObjectAttrExtractionByCropResize(uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) rects_[i] = CropResizeRect(object_boxes_[i]);
  return FinishRun(__func__, face_attr_ie_->InferenceByCrop(frames_.data(), rects_.data(), count),
                   "InferenceByCrop", count);
}

// Common end of the Run methods. The outputs are touched only after a successful inference, and a
// false from here makes Batch stop, so later items are not run. `inference` is used only for the
// log line.
bool FaceGenericAttrExtractor::FinishRun(const char* run, bool inferred, const char* inference,
                                         uint32_t count) {
  if (!inferred) {
    HV_LOGF_FROM(run, ERROR, "failed in face_attr_ie_.%s for %s", inference, model_name_.c_str());
    return false;
  }
  if (!OutputForCallback(count)) {
    HV_LOG_FROM(run, ERROR) << "failed in OutputForCallback";
    return false;
  }
  return true;
}

bool FaceGenericAttrExtractor::OutputForCallback(uint32_t count) {
  // Read after each run because the lengths cover the whole batch and so change with its item
  // count.
  const std::vector<uint32_t> lengths = face_attr_ie_->GetOutputLengths();
  for (size_t o = 0; o < output_sizes_.size(); ++o) {
    // An output of 5 values per item must hold 20 for a batch of 4, and 5 for a last batch of 1.
    // The 64-bit product keeps a large size from wrapping into a false match: 70000 * 70000 does
    // not fit in 32 bits. Without this check the owner, which strides by output_sizes_, could read
    // past an output.
    if (o >= lengths.size() || lengths[o] != static_cast<uint64_t>(output_sizes_[o]) * count) {
      HV_LOGF(ERROR, "output %u does not hold the %u values per item the description says for %s",
              static_cast<uint32_t>(o), output_sizes_[o], model_name_.c_str());
      return false;
    }
  }
  // Only the first `count` entries of items_ belong to this batch; after a short last batch the
  // rest still hold indices from an earlier one.
  if (!callback_->OnGenericAttrFinish(model_name_.c_str(), items_.data(),
                                      face_attr_ie_->GetOutputs(), count)) {
    HV_LOGF(ERROR, "failed in callback_->OnGenericAttrFinish for %s", model_name_.c_str());
    return false;
  }
  return true;
}

}  // namespace HVF
