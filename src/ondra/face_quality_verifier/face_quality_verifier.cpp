/*
 * Grades detected faces in a frame for blur, exposure, colour, size, occlusion, head angle, eyes
 * and overall quality level, and reports problems as bit flags per face. After a successful
 * Initialize, GetFaceQuality first runs the needed attribute extractors over the whole face list,
 * keeping their records in members. It then walks the faces one by one, and each face reads its
 * own record by index. Pixel checks work on crops that the shared renderer draws. The occlusion
 * verdict comes before angle and quality level because it selects which of their two record sets
 * is read. The functions near the end apply the same kinds of measure to pixel buffers handed in
 * by a caller.
 */
#include "ondra/face_quality_verifier/face_quality_verifier.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/api/frame.h"
#include "ondra/common/detection_utils.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/face_attribute_extractor/insight_face/face_mask_occlusion_extractor.h"
#include "ondra/face_attribute_extractor/insight_face/face_quality_score_extractor.h"
#include "ondra/face_eye_region_feature_extractor/ERF_extractor.h"
#include "ondra/face_pose_estimator/fsa_net/fsa_face_pose_extractor.h"
#include "ondra/face_pose_estimator/fuse_face_pose_extractor.h"
#include "ondra/frame_pool/cpu/cpu_frame_renderer.h"
#include "ondra/inference_engine/inference_engine_helper.h"

namespace HVF {

namespace {

constexpr float kQualityEyebrowScoreLimit = 0.5f;
// A single pixel whose largest and smallest channel differ by more than this makes the picture
// coloured. Spreads of 4 and 5 only count as a tint, which IsGrayPixels tolerates in up to one
// percent of the area.
constexpr uint32_t kQualityGrayMaxSpread = 5;
constexpr uint32_t kQualityGrayTintSpread = 3;
// Both defaults stand in when DetectOverUnderExposureByBrightness is given a limit of 0.
constexpr uint32_t kQualityBrightnessUpperDefault = 180;
constexpr uint32_t kQualityBrightnessLowerDefault = 40;
// Index of the eyebrow score in an eye patch's scores.
constexpr int kQualityEyebrowScoreIndex = 1;
// Brightness histogram: 256 bins over [0, 255), so bin v holds the value v and 255 falls out.
constexpr int kQualityValueBins = 256;

// These switches hold only until Initialize succeeds and copies the caller's configuration over
// them.
HVFFaceQualityConfig QualityDefaultSwitches() {
  HVFFaceQualityConfig config{};
  config.targetDevice = TARGET_DEVICE_CPU;
  config.fast_blur_mode = false;
  config.enable_occlusion = config.enable_eye = config.enable_angle = true;
  config.enable_quality_level = config.enable_blur = config.enable_gray = true;
  config.enable_face_size = config.enable_exposure = true;
  return config;
}

// Truncates toward zero; false for values that no int32 pixel coordinate can hold.
bool QualityTruncate(float value, int32_t* out) {
  // The upper bound is exclusive because the largest int32, 2147483647, has no exact float and
  // rounds up to 2147483648. Casting a NaN or an out-of-range float to an integer is undefined
  // behaviour, so such values must be stopped before the cast.
  if (!std::isfinite(value) || value <= -2147483648.0f || value >= 2147483648.0f) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

// The crop rectangle of a box: truncated corners, width and height as their differences.
bool QualityBoxRect(const FaceBox& box, CropRect* rect) {
  // Corners are truncated before they are subtracted, so the width can differ from the truncated
  // float width: x = 10.9 and xe = 20.1 give 20 - 10 = 10, not 9.
  int32_t x = 0, y = 0, xe = 0, ye = 0;
  if (!QualityTruncate(box.x, &x) || !QualityTruncate(box.y, &y) || !QualityTruncate(box.xe, &xe) ||
      !QualityTruncate(box.ye, &ye)) {
    return false;
  }
  // The difference of two int32 values may not fit in an int32. Corners at -2000000000 and
  // 2000000000 give 4000000000, which the range test below then rejects.
  const int64_t width = static_cast<int64_t>(xe) - x;
  const int64_t height = static_cast<int64_t>(ye) - y;
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
  *rect = CropRect{x, y, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  return true;
}

// Width or height of a box's crop with each corner converted to unsigned (negative gives 0).
uint32_t QualityUnsignedSide(float start, float end) {
  auto to_unsigned = [](float v) -> uint32_t {
    // Written as a negated comparison so that NaN also ends up as 0.
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return UINT32_MAX;
    return static_cast<uint32_t>(v);
  };
  const uint32_t first = to_unsigned(start);
  const uint32_t last = to_unsigned(end);
  // A reversed box has no pixels rather than a wrapped-around width.
  return last > first ? last - first : 0;
}

// The inner face between the box and the landmarks.
bool QualityBlurRegion(const FaceBox& face, uint32_t frame_width, uint32_t frame_height,
                       CropRect* region) {
  const FaceLandmarks& marks = face.landmarks;
  int32_t left_eye_x = 0, left_eye_y = 0, right_eye_x = 0, right_eye_y = 0;
  int32_t mouth_left_x = 0, mouth_left_y = 0, mouth_right_x = 0, mouth_right_y = 0;
  // The box edges are only tested for being finite and in range. Their truncated values are
  // dropped, since halfway works with the float edges.
  int32_t unused = 0;
  if (!QualityTruncate(marks.eyeLeft.x, &left_eye_x) ||
      !QualityTruncate(marks.eyeLeft.y, &left_eye_y) ||
      !QualityTruncate(marks.eyeRight.x, &right_eye_x) ||
      !QualityTruncate(marks.eyeRight.y, &right_eye_y) ||
      !QualityTruncate(marks.mouthLeft.x, &mouth_left_x) ||
      !QualityTruncate(marks.mouthLeft.y, &mouth_left_y) ||
      !QualityTruncate(marks.mouthRight.x, &mouth_right_x) ||
      !QualityTruncate(marks.mouthRight.y, &mouth_right_y) || !QualityTruncate(face.x, &unused) ||
      !QualityTruncate(face.y, &unused) || !QualityTruncate(face.xe, &unused) ||
      !QualityTruncate(face.ye, &unused)) {
    return false;
  }
  // Halfway between a landmark edge and the box edge, in the box's single precision.
  auto halfway = [](int32_t mark, float edge) {
    // A landmark at 100 and a box edge at 61.0 give 80.5, which truncates to 80.
    return static_cast<int64_t>((static_cast<float>(mark) + edge) * 0.5f);
  };
  // Each side starts from the outermost landmark of that side, such as the smaller x of left eye
  // and left mouth corner, and moves halfway out to the box edge. Clamping keeps the region inside
  // the frame.
  const int64_t left = std::max<int64_t>(0, halfway(std::min(left_eye_x, mouth_left_x), face.x));
  const int64_t top = std::max<int64_t>(0, halfway(std::min(left_eye_y, right_eye_y), face.y));
  // The right and bottom limits are exclusive ends, because the width is right - left. In a frame
  // 640 wide, right is at most 639 and the last column covered is 638.
  const int64_t right = std::min<int64_t>(int64_t{frame_width} - 1,
                                          halfway(std::max(right_eye_x, mouth_right_x), face.xe));
  const int64_t bottom = std::min<int64_t>(int64_t{frame_height} - 1,
                                           halfway(std::max(mouth_left_y, mouth_right_y), face.ye));
  const int64_t width = right - left;
  const int64_t height = bottom - top;
  // Reached with an empty region when the face lies outside the frame or the landmarks contradict
  // the box, for example with the mouth far above the eyes.
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
  *region = CropRect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                     static_cast<int32_t>(width), static_cast<int32_t>(height)};
  return true;
}

// The outer index is the frame and the inner one the face. RunExtractors submits one frame at a
// time, hence results[0]. A null return means there is no record, and the callers then leave the
// result as it is.
const HVFFaceAttr* QualityFaceAttr(const std::vector<std::vector<HVFFaceAttr>>& results,
                                   size_t index) {
  if (results.empty() || index >= results[0].size()) return nullptr;
  return &results[0][index];
}

}  // namespace

FaceQualityVerifier::FaceQualityVerifier() : switches_(QualityDefaultSwitches()) {}

FaceQualityVerifier::~FaceQualityVerifier() { Finalize(); }

// Can be called again to reconfigure, since it drops the previous state first. After a failure the
// verifier stays uninitialized, and whatever was created up to that point is kept until the next
// Finalize.
bool FaceQualityVerifier::Initialize(const HVFFaceQualityConfig* config,
                                     ModelDescHelper* desc_helper) {
  Finalize();
  if (config == nullptr || desc_helper == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  // Neither output is read afterwards; the call only establishes that an engine can be chosen for
  // this configuration before anything is created.
  int32_t chosen_ie = 0;
  std::string ie_folder;
  if (!InferenceEngineHelper::ChooseIe(config->inferenceEngine, &chosen_ie, &ie_folder)) {
    HV_LOG(ERROR) << "failed in InferenceEngineHelper::ChooseIe";
    return false;
  }
  HV_LOG(INFO) << "Create CPU Frame Renderer!";
  frame_renderer_ = std::make_unique<CpuFrameRenderer>();
  if (!frame_renderer_->Initialize(config->gpuId, config->frame_width, config->frame_height)) {
    HV_LOG(ERROR) << "failed in frame_renderer_->Initialize";
    return false;
  }
  if (!CreateExtractors(*config, desc_helper)) return false;
  // Copied only after the extractors exist, so a failed Initialize leaves the earlier switches in
  // place. CreateExtractors therefore takes the configuration as a parameter and does not look at
  // switches_.
  switches_ = *config;
  // Fast blur mode overrides the caller: gray and exposure checks stay off even when both the
  // configuration and the request ask for them.
  if (switches_.fast_blur_mode) {
    switches_.enable_gray = false;
    switches_.enable_exposure = false;
  }
  initialized_ = true;
  return true;
}

// Creates only the extractors whose feature is enabled. RunExtractors relies on this, as it treats
// a null pointer as a disabled feature.
bool FaceQualityVerifier::CreateExtractors(const HVFFaceQualityConfig& config,
                                           ModelDescHelper* desc_helper) {
  HVFFaceAttrConfig attr_config{};
  // Copies just the shared base part of the configuration; the remaining fields of attr_config
  // stay zero apart from the two mask flags set for each extractor.
  static_cast<HVFConfig&>(attr_config) = static_cast<const HVFConfig&>(config);
  FaceAttrParameter parameter{};
  auto create = [&](std::unique_ptr<FaceAttrExtractor>* slot, FaceAttrExtractor* extractor,
                    bool masked, const char* name) {
    // The slot takes ownership before Initialize runs, so an extractor that fails to initialize is
    // still freed by Finalize.
    slot->reset(extractor);
    // attr_config is shared by all the calls, so both flags are written each time. Otherwise the
    // value from a masked extractor would carry over to the next one.
    attr_config.use_masked_pose = masked;
    attr_config.use_masked_quality = masked;
    if ((*slot)->Initialize(&attr_config, desc_helper, &parameter)) return true;
    HV_LOG(ERROR) << "failed in " << name << "->Initialize";
    return false;
  };
  if (config.enable_occlusion &&
      !create(&mask_occlusion_extractor_, new FaceMaskOcclusionExtractor(), false,
              "mask_occlusion_extractor_")) {
    return false;
  }
  if (config.enable_eye &&
      !create(&face_eye_extractor_, new FaceEyeExtractor(), false, "face_eye_extractor_")) {
    return false;
  }
  if (config.enable_angle) {
    if (!create(&fuse_pose_extractor_, new FuseFacePoseExtractor(), false,
                "fuse_pose_extractor_")) {
      return false;
    }
    // The masked variant is useful only with occlusion enabled, because CheckOcclusion is what can
    // mark a face as masked. The quality extractors below follow the same rule.
    if (config.enable_occlusion && !create(&masked_pose_extractor_, new FsaFacePoseExtractor(),
                                           true, "masked_pose_extractor_")) {
      return false;
    }
  }
  if (config.enable_quality_level) {
    if (!create(&face_quality_extractor_, new FaceQualityScoreExtractor(), false,
                "face_quality_extractor_")) {
      return false;
    }
    if (config.enable_occlusion &&
        !create(&masked_face_quality_extractor_, new FaceQualityScoreExtractor(), true,
                "masked_face_quality_extractor_")) {
      return false;
    }
  }
  return true;
}

// May be called repeatedly and before any Initialize, since resetting an empty pointer does
// nothing. The switches are left alone; initialized_ is what blocks further requests.
bool FaceQualityVerifier::Finalize() {
  initialized_ = false;
  frame_renderer_.reset();
  mask_occlusion_extractor_.reset();
  fuse_pose_extractor_.reset();
  masked_pose_extractor_.reset();
  face_eye_extractor_.reset();
  face_quality_extractor_.reset();
  masked_face_quality_extractor_.reset();
  mask_results_.clear();
  pose_results_.clear();
  masked_pose_results_.clear();
  eye_results_.clear();
  quality_results_.clear();
  masked_quality_results_.clear();
  return true;
}

// The results array must have room for one entry per face, in the order of the list. Processing
// stops at the first face that fails, so earlier entries are filled and later ones untouched. An
// empty face list is accepted even with null results.
bool FaceQualityVerifier::GetFaceQuality(Frame* frame, const std::vector<FaceBox>* faces,
                                         const HVFFaceQualityCheckingConfig* request,
                                         FR_QualityDetectResult* results) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (frame == nullptr || faces == nullptr || request == nullptr ||
      (results == nullptr && !faces->empty())) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  // Has to finish before the loop, because CheckFace reads the extractor records by face index.
  if (!RunExtractors(frame, *faces, *request)) return false;
  // Turns OpenCV failures in the per-face checks, such as a failed allocation or colour
  // conversion, into a false return instead of letting them reach the caller.
  try {
    for (size_t i = 0; i < faces->size(); ++i) {
      if (!CheckFace(frame, i, (*faces)[i], *request, &results[i])) return false;
    }
  } catch (const cv::Exception& e) {
    HV_LOG(ERROR) << "opencv error: " << e.what();
    return false;
  }
  return true;
}

// Runs an extractor only if it was created and the request asks for its check. A skipped one
// leaves the records of an earlier request in its member, which does no harm only because
// CheckFace tests the same conditions before reading them. Keep the two sets of conditions in
// step.
bool FaceQualityVerifier::RunExtractors(Frame* frame, const std::vector<FaceBox>& faces,
                                        const HVFFaceQualityCheckingConfig& request) {
  // The extractors take batches, so the single frame and its faces are wrapped as a batch of one.
  const std::vector<Frame*> frames{frame};
  const std::vector<std::vector<FaceBox>> boxes{faces};
  // A failed extraction leaves zero records, which would read as closed eyes or hidden eyebrows:
  // the request fails instead.
  auto run = [&](FaceAttrExtractor* extractor, std::vector<std::vector<HVFFaceAttr>>* results,
                 const char* name) {
    if (extractor->ExtractFaceAttr(frames, boxes, results)) return true;
    HV_LOG(ERROR) << "failed in " << name << "->ExtractFaceAttr";
    return false;
  };
  if (mask_occlusion_extractor_ && request.check_occlusion &&
      !run(mask_occlusion_extractor_.get(), &mask_results_, "mask_occlusion_extractor_")) {
    return false;
  }
  if (fuse_pose_extractor_ && request.check_angle) {
    if (!run(fuse_pose_extractor_.get(), &pose_results_, "fuse_pose_extractor_")) return false;
    // Which faces wear a mask is not worked out until CheckFace, so both pose extractors process
    // the whole list and CheckAngle picks one record per face. Quality scores are handled the same
    // way.
    if (masked_pose_extractor_ && request.check_occlusion &&
        !run(masked_pose_extractor_.get(), &masked_pose_results_, "masked_pose_extractor_")) {
      return false;
    }
  }
  if (face_quality_extractor_ && request.check_quality_level) {
    if (!run(face_quality_extractor_.get(), &quality_results_, "face_quality_extractor_")) {
      return false;
    }
    if (masked_face_quality_extractor_ && request.check_occlusion &&
        !run(masked_face_quality_extractor_.get(), &masked_quality_results_,
             "masked_face_quality_extractor_")) {
      return false;
    }
  }
  if (face_eye_extractor_ && request.check_eye &&
      !run(face_eye_extractor_.get(), &eye_results_, "face_eye_extractor_")) {
    return false;
  }
  return true;
}

// Requests an output of the same size as the rectangle, in BGR with three bytes per pixel. The
// rectangle must have positive sides, since they are converted to unsigned.
bool FaceQualityVerifier::RenderCrop(Frame* frame, const CropRect& rect, cv::Mat* crop) {
  const auto width = static_cast<uint32_t>(rect.w);
  const auto height = static_cast<uint32_t>(rect.h);
  if (!frame_renderer_->Render(frame, width, height, &rect, PIXEL_FORMAT_BGR)) {
    HV_LOG(ERROR) << "failed in frame_renderer_->Render";
    return false;
  }
  const uint8_t* rendered = frame_renderer_->GetRenderedFrameBuffer();
  if (rendered == nullptr) return false;
  crop->create(rect.h, rect.w, CV_8UC3);
  // The pixels are copied out because CheckBlur uses the same renderer again while CheckFace still
  // needs its first crop. One block copy relies on rows without gaps on both sides.
  std::memcpy(crop->data, rendered, size_t{width} * height * 3);
  return true;
}

// A box that lies wholly outside the frame is an error here, and it makes the whole request fail
// rather than just marking the face.
bool FaceQualityVerifier::RenderVisiblePart(Frame* frame, const FaceBox& face, const CropRect& rect,
                                            cv::Mat* visible) {
  CropRect part{};
  if (!CropRectPartInFrame(rect, frame->GetWidth(), frame->GetHeight(), &part)) {
    HV_LOG(ERROR) << "face box = " << face.x << ", " << face.y << ", " << face.xe << ", " << face.ye
                  << " shows nothing of the frame " << frame->GetWidth() << " x "
                  << frame->GetHeight();
    return false;
  }
  return RenderCrop(frame, part, visible);
}

// Failure means that the face could not be examined; a poor face still returns true with its flags
// set. After the crop is rendered, blur is the one check that can fail, and the others only record
// findings.
bool FaceQualityVerifier::CheckFace(Frame* frame, size_t index, const FaceBox& face,
                                    const HVFFaceQualityCheckingConfig& request,
                                    FR_QualityDetectResult* result) {
  CropRect rect{};
  if (!QualityBoxRect(face, &rect)) {
    HV_LOG(ERROR) << "invalid face box = " << face.x << ", " << face.y << ", " << face.xe << ", "
                  << face.ye;
    return false;
  }
  // A box from outside may reach past the frame, but not beyond the bound the detectors keep.
  if (!BoxWithinFrameBound(rect.w, rect.h, frame->GetWidth(), frame->GetHeight())) {
    HV_LOG(ERROR) << "face box = " << rect.w << " x " << rect.h
                  << " exceeds four times the frame " << frame->GetWidth() << " x "
                  << frame->GetHeight();
    return false;
  }
  // Only the part of the crop inside the frame is rendered; the rest would be black padding,
  // which the exposure and gray checks count instead of reading.
  cv::Mat crop;
  if (!RenderVisiblePart(frame, face, rect, &crop)) return false;
  // Counts the box pixels that lie outside the frame. A 100 x 100 box starting at x = -20,
  // otherwise inside, shows 80 x 100 = 8000 pixels and has 10000 - 8000 = 2000 of padding.
  const uint64_t padding =
      uint64_t{static_cast<uint32_t>(rect.w)} * static_cast<uint32_t>(rect.h) - crop.total();
  // Cleared first because the checks only add bits. Fields owned by a check that does not run,
  // such as yaw or quality_score, keep what the caller left in them.
  result->issue_flags = 0;
  if (switches_.enable_blur && request.check_blur && !CheckBlur(frame, face, result)) {
    return false;
  }
  if (switches_.enable_exposure && request.check_exposure) {
    HV_LOG(INFO) << "[Quality Check] Exposure: ";
    // The crop as rendered, not the box's unsigned corners: a box reaching past the left or top
    // edge would otherwise read the crop with the wrong row length.
    if (IsBadlyExposedPicture(crop, 0.0f, nullptr, padding)) {
      result->issue_flags |= QUALITY_ISSUE_EXPOSURE;
    }
  }
  if (switches_.enable_gray && request.check_gray) {
    HV_LOG(INFO) << "[Quality Check] Gray: ";
    if (IsGrayPixels(crop.data, static_cast<uint32_t>(crop.cols), static_cast<uint32_t>(crop.rows),
                     padding)) {
      result->issue_flags |= QUALITY_ISSUE_GRAY;
    }
  }
  if (switches_.enable_face_size && request.check_face_size) {
    HV_LOG(INFO) << "[Quality Check] Face Size: ";
    if (IsFaceTooSmall(InterOcularDistance(face, frame->GetScale()))) {
      result->issue_flags |= QUALITY_ISSUE_FACE_TOO_SMALL;
    }
  }
  // Both CheckOcclusion and CheckEyes add bits to this field, so it is cleared once ahead of them.
  result->occlusion_reasons = 0;
  // Stays false unless CheckOcclusion finds a mask, so without an occlusion check the unmasked
  // pose and quality records are used.
  bool masked = false;
  if (switches_.enable_occlusion && request.check_occlusion) CheckOcclusion(index, result, &masked);
  if (switches_.enable_angle && request.check_angle) CheckAngle(index, masked, result);
  if (switches_.enable_eye && request.check_eye) CheckEyes(index, result);
  if (switches_.enable_quality_level && request.check_quality_level) {
    CopyQualityLevel(index, masked, result);
  }
  LogDiagnostics(index, *result);
  return true;
}

// Measures blur on the inner face region instead of the whole box. An unusable region or a failed
// render returns false.
bool FaceQualityVerifier::CheckBlur(Frame* frame, const FaceBox& face,
                                    FR_QualityDetectResult* result) {
  HV_LOG(INFO) << "[Quality Check] Blur: ";
  CropRect region{};
  if (!QualityBlurRegion(face, frame->GetWidth(), frame->GetHeight(), &region)) {
    HV_LOG(ERROR) << "invalid blur region of face box = " << face.x << ", " << face.y << ", "
                  << face.xe << ", " << face.ye;
    return false;
  }
  const auto width = static_cast<uint32_t>(region.w);
  const auto height = static_cast<uint32_t>(region.h);
  if (switches_.fast_blur_mode) {
    double stddev = 0;
    if (!frame_renderer_->RenderAndCalculateLaplacianParameters(frame, width, height, &region,
                                                                &stddev, PIXEL_FORMAT_BGR)) {
      HV_LOG(ERROR) << "failed in RenderAndCalculateLaplacianParameters";
      return false;
    }
    // The blur limits are variances, so the standard deviation is squared.
    const float variance = static_cast<float>(stddev * stddev);
    HV_LOG(INFO) << "[Fast Mode] stddev = " << stddev
                 << " and faceLaplacianVariance = " << variance;
    result->blur_level = FastBlurLevel(variance);
  } else {
    cv::Mat pixels;
    if (!RenderCrop(frame, region, &pixels)) return false;
    if (!IsImageBlur(pixels, &kBlurThresholds, result)) return false;
  }
  // Anything short of the sharpest level raises the issue, including the middle level, which only
  // the slower path can produce.
  if (result->blur_level != FACE_BLUR_LEVEL_2) result->issue_flags |= QUALITY_ISSUE_BLUR;
  return true;
}

// Each occluded entry k sets its own reason bit, the first one shifted left by k, so entries 0 and
// 2 together give the first bit and the one two places above it. A face mask is itself one of the
// entries, so it raises the occlusion issue too.
void FaceQualityVerifier::CheckOcclusion(size_t index, FR_QualityDetectResult* result,
                                         bool* masked) const {
  HV_LOG(INFO) << "[Quality Check] Occlusion: ";
  const HVFFaceAttr* attr = QualityFaceAttr(mask_results_, index);
  if (attr == nullptr) return;
  const FaceMaskOcclusion& occlusion = attr->mask_occlusion;
  for (uint32_t k = 0; k < kOcclusionEntryCount; ++k) {
    if (occlusion.occluded[k]) {
      result->occlusion_reasons |= OCCLUSION_REASON_ENTRY_0 << k;
      result->issue_flags |= QUALITY_ISSUE_OCCLUSION;
    }
  }
  *masked = occlusion.occluded[kFaceMaskEntry];
}

// The angles are stored whether or not they pass, so the caller can see how far off the pose was.
void FaceQualityVerifier::CheckAngle(size_t index, bool masked,
                                     FR_QualityDetectResult* result) const {
  HV_LOG(INFO) << "[Quality Check] Wrong Angle: ";
  const HVFFaceAttr* attr = QualityFaceAttr(masked ? masked_pose_results_ : pose_results_, index);
  if (attr == nullptr) return;
  if (IsWrongAngle(attr->pose)) result->issue_flags |= QUALITY_ISSUE_HEAD_ANGLE;
  result->yaw = attr->pose.yaw;
  result->pitch = attr->pose.pitch;
  result->roll = attr->pose.roll;
}

// Reads the eye record made by RunExtractors; glasses, hidden eyebrows and closed eyes are judged
// independently of each other.
void FaceQualityVerifier::CheckEyes(size_t index, FR_QualityDetectResult* result) const {
  HV_LOG(INFO) << "[Quality Check] Eye Closed results using ERF models : ";
  const HVFFaceAttr* attr = QualityFaceAttr(eye_results_, index);
  if (attr == nullptr) return;
  const FaceEyeRegionFeatures& eyes = attr->eye_region;
  if (eyes.glasses) result->issue_flags |= QUALITY_ISSUE_GLASSES;
  if (!eyes.eyebrows_visible) {
    result->issue_flags |= QUALITY_ISSUE_EYEBROWS_HIDDEN;
    // The scores only refine a verdict of hidden eyebrows by naming the side. Neither, one or both
    // reasons may be set, and a score of exactly 0.5 does not count.
    if (eyes.first_patch_scores[kQualityEyebrowScoreIndex] > kQualityEyebrowScoreLimit) {
      result->occlusion_reasons |= OCCLUSION_REASON_FIRST_EYEBROW;
    }
    if (eyes.second_patch_scores[kQualityEyebrowScoreIndex] > kQualityEyebrowScoreLimit) {
      result->occlusion_reasons |= OCCLUSION_REASON_SECOND_EYEBROW;
    }
  }
  if (!eyes.eyes_open) result->issue_flags |= QUALITY_ISSUE_CLOSED_EYES;
}

// Only passes the level and score through; no issue flag is derived from them.
void FaceQualityVerifier::CopyQualityLevel(size_t index, bool masked,
                                           FR_QualityDetectResult* result) const {
  const HVFFaceAttr* attr =
      QualityFaceAttr(masked ? masked_quality_results_ : quality_results_, index);
  if (attr == nullptr) return;
  result->quality_level = attr->quality_level;
  result->quality_score = attr->quality_score;
}

// Writes to the log and changes nothing in the result.
void FaceQualityVerifier::LogDiagnostics(size_t index, const FR_QualityDetectResult& result) {
  struct Label {
    int32_t bit;
    const char* text;
  };
  static const Label kLabels[] = {
      {QUALITY_ISSUE_FACE_TOO_SMALL, "Size (IOD > 36 pixel):"},
      {QUALITY_ISSUE_HEAD_ANGLE, "Angle (<20 degrees):  "},
      {QUALITY_ISSUE_OCCLUSION, "Occlusion:            "},
      {QUALITY_ISSUE_CLOSED_EYES, "Closed Eyes (closed):         "},
      {QUALITY_ISSUE_BLUR, "Camera Focus (Blur):         "},
      {QUALITY_ISSUE_EXPOSURE, "Lighting:             "},
      {QUALITY_ISSUE_GRAY, "Color:                "},
      {QUALITY_ISSUE_GLASSES, "Glasses Detected (Glasses):         "},
      {QUALITY_ISSUE_EYEBROWS_HIDDEN, "Invisible Eyebrows (Eyebrows):         "},
  };
  std::string text;
  for (const Label& label : kLabels) {
    text += label.text;
    // A clear bit reads as OK, which also covers checks that were not run.
    text += (result.issue_flags & label.bit) != 0 ? "NG\n" : "Quality OK\n";
  }
  text += "Predicted quality level:         ";
  // The 0x2 bit takes priority, so a level of 3 is logged as High.
  if ((result.quality_level & 0x2) != 0) {
    text += "High\n";
  } else if ((result.quality_level & 0x1) != 0) {
    text += "Medium\n";
  } else {
    text += "NG\n";
  }
  HV_LOG(INFO) << index << " th face issue value => " << result.issue_flags << "\n"
               << " and issue string: "
               << "\n"
               << text;
  HV_LOG(INFO) << "Occlusion Reason =  " << result.occlusion_reasons;
}

// Has no middle level. A variance exactly at the limit already counts as sharp.
int32_t FaceQualityVerifier::FastBlurLevel(float laplacian_variance) {
  return laplacian_variance < kFastBlurMinVariance ? FACE_BLUR_LEVEL_0 : FACE_BLUR_LEVEL_2;
}

// Grades each measure separately and returns the worse grade: a variance in the top range with a
// mean difference between its two limits gives FACE_BLUR_LEVEL_1. This presumes that each low
// limit is not above its high limit.
int32_t FaceQualityVerifier::BlurLevel(float laplacian_variance, float mean_difference,
                                       const BlurThresholds& thresholds) {
  if (laplacian_variance < thresholds.low_laplacian_variance) return FACE_BLUR_LEVEL_0;
  const int32_t level = laplacian_variance < thresholds.high_laplacian_variance ? FACE_BLUR_LEVEL_1
                                                                                : FACE_BLUR_LEVEL_2;
  if (mean_difference < thresholds.low_mean_difference) return FACE_BLUR_LEVEL_0;
  if (mean_difference < thresholds.high_mean_difference) return FACE_BLUR_LEVEL_1;
  return level;
}

// An entropy equal to the threshold still passes.
bool FaceQualityVerifier::IsBadlyExposed(float entropy, float threshold) {
  return threshold > entropy;
}

bool FaceQualityVerifier::IsWrongAngle(const HVFPose& pose) {
  for (float angle : {pose.pitch, pose.roll, pose.yaw}) {
    // The finite test is needed because NaN compares false with the limit and would otherwise pass
    // as a good angle. An angle exactly at the limit is accepted.
    if (!std::isfinite(angle) || std::fabs(angle) > kMaxAngle) return true;
  }
  return false;
}

bool FaceQualityVerifier::IsFaceTooSmall(float inter_ocular_distance) {
  return inter_ocular_distance < kMinInterOcularDistance;
}

// Dividing by the scale undoes the scaling of the landmarks, so the limit applies to unscaled
// pixels. With a scale of 0.5, eyes 30 apart in x and 40 in y become 60 and 80 apart, a distance
// of 100. The scale must not be 0.
float FaceQualityVerifier::InterOcularDistance(const FaceBox& box, float scale) {
  float left_x = box.landmarks.eyeLeft.x;
  float left_y = box.landmarks.eyeLeft.y;
  float right_x = box.landmarks.eyeRight.x;
  float right_y = box.landmarks.eyeRight.y;
  if (scale != 1.0f) {
    left_x /= scale;
    left_y /= scale;
    right_x /= scale;
    right_y /= scale;
  }
  const float dx = right_x - left_x;
  const float dy = right_y - left_y;
  return std::sqrt(dx * dx + dy * dy);
}

// Expects three bytes per pixel with no gaps between rows. The extra black pixels are gray by
// nature and only enlarge the area that the tint share is measured against. An empty picture
// counts as gray.
bool FaceQualityVerifier::IsGrayPixels(const uint8_t* pixels, uint32_t width, uint32_t height,
                                       uint64_t black_pixels) {
  if (width == 0 || height == 0) return true;
  // In 32 bits, as the whole picture's width times height would be.
  const auto area = static_cast<uint32_t>(uint64_t{width} * height + black_pixels);
  uint32_t tinted = 0;
  const size_t count = size_t{width} * height;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* pixel = pixels + i * 3;
    const uint32_t spread =
        std::max({pixel[0], pixel[1], pixel[2]}) - std::min({pixel[0], pixel[1], pixel[2]});
    if (spread > kQualityGrayMaxSpread) return false;
    // The counter advances only for pixels with a spread of 4 or 5, because the second operand is
    // skipped otherwise. With an area of 10000, the 100th tinted pixel is still accepted and the
    // 101st makes the picture coloured.
    if (spread > kQualityGrayTintSpread && 100u * ++tinted > area) return false;
  }
  return true;
}

// Shannon entropy, in bits, of the brightness distribution. A picture of one brightness gives 0;
// one that is half black and half at value 200 has two shares of 0.5 and gives 1. Low values
// therefore mean little tonal variety, which IsBadlyExposed treats as bad exposure.
float FaceQualityVerifier::BrightnessEntropy(const cv::Mat& bgr, uint64_t black_pixels) {
  const uint64_t pixels = uint64_t{bgr.total()} + black_pixels;
  if (pixels == 0) return 0.0f;
  // Starts from zeros so that the sum below also works when there are only black pixels and no
  // picture to count.
  cv::Mat histogram = cv::Mat::zeros(kQualityValueBins, 1, CV_32F);
  // Bin 0 holds exactly the pixels of value 0, black ones included; counted in integers, so
  // that it reads as it would for the whole picture.
  uint64_t darkest = black_pixels;
  if (!bgr.empty()) {
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::Mat value;
    // Channel 2 of HSV is the value, which is the largest of the three colour channels.
    cv::extractChannel(hsv, value, 2);
    const int channels[] = {0};
    const int bins[] = {kQualityValueBins};
    const float range[] = {0.0f, 255.0f};
    const float* ranges[] = {range};
    cv::calcHist(&value, 1, channels, cv::Mat(), histogram, 1, bins, ranges, true, false);
    darkest += value.total() - static_cast<uint64_t>(cv::countNonZero(value));
  }
  histogram.at<float>(0) = static_cast<float>(darkest);
  // The area includes pixels of value 255 although no bin counts them, so the shares may add up to
  // less than 1. An all-white picture leaves the bins empty and gives an entropy of 0.
  const float area = static_cast<float>(pixels);
  const float ln2 = std::log(2.0f);
  float sum = 0.0f;
  for (int i = 0; i < histogram.rows; ++i) {
    const float count = histogram.at<float>(i);
    // Empty bins must be skipped: log(0) is minus infinity, and multiplied by 0 it would turn the
    // sum into NaN.
    if (count == 0.0f) continue;
    const float p = count / area;
    const float log2p = std::log(p) / ln2;
    sum -= p * log2p;
  }
  return sum;
}

// Grades sharpness by two measures on a resized gray copy: the variance of the Laplacian, and how
// much a small box blur changes the picture. Only three-channel 8-bit images are accepted.
bool FaceQualityVerifier::IsImageBlur(const cv::Mat& image, const BlurThresholds* thresholds,
                                      FR_QualityDetectResult* result) {
  // The sharpest level is preset and stays there on failure, so the return value must be checked
  // before the level is used.
  result->blur_level = FACE_BLUR_LEVEL_2;
  if (image.empty() || image.type() != CV_8UC3) {
    HV_LOG(ERROR) << "invalid blur image";
    return false;
  }
  try {
    // Brings the longer side to target_size so that the limits suit faces of different sizes. With
    // a target of 100, a 400 x 200 image gets a scale of 0.25 and becomes 100 x 50.
    const float scale =
        thresholds->target_size / static_cast<float>(std::max(image.rows, image.cols));
    const cv::Size size(static_cast<int>(image.cols * scale), static_cast<int>(image.rows * scale));
    // A very thin image can lose its short side: 1000 x 2 at a target of 100 gives a height of
    // 0.2, which truncates to 0 and which cv::resize would refuse.
    if (size.width <= 0 || size.height <= 0) {
      HV_LOG(ERROR) << "invalid blur image size = " << image.cols << ", " << image.rows;
      return false;
    }
    cv::Mat resized;
    cv::resize(image, resized, size, 0, 0, scale < 1.0f ? cv::INTER_AREA : cv::INTER_CUBIC);
    cv::Mat gray;
    cv::cvtColor(resized, gray, cv::COLOR_BGR2GRAY);
    cv::Mat gray64;
    // Double precision keeps the negative Laplacian values and the fractions of the box blur,
    // which 8-bit pixels would cut off.
    gray.convertTo(gray64, CV_64F);
    cv::Mat laplacian;
    cv::Laplacian(gray64, laplacian, CV_64F, 1, 1.0, 0.0, cv::BORDER_REFLECT_101);
    cv::Scalar mean, stddev;
    cv::meanStdDev(laplacian, mean, stddev);
    const float variance = static_cast<float>(stddev[0] * stddev[0]);
    // An infinite mean difference passes both of its limits, so this first grade rests on the
    // Laplacian variance alone.
    int32_t level = BlurLevel(variance, std::numeric_limits<float>::infinity(), *thresholds);
    HV_LOG(INFO) << "Laplacian variance = " << variance << ", level = " << level;
    // The second measure can only lower the grade, so it is skipped when the grade is already the
    // lowest.
    if (level != FACE_BLUR_LEVEL_0) {
      cv::Mat blurred;
      cv::blur(gray64, blurred, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
      cv::Mat difference;
      // Blurring changes a sharp picture much more than a soft one, so a small mean difference
      // points to blur.
      cv::absdiff(blurred, gray64, difference);
      const float mean_difference = static_cast<float>(cv::mean(difference)[0]);
      level = BlurLevel(variance, mean_difference, *thresholds);
      HV_LOG(INFO) << "mean_diff  = " << mean_difference << ", level = " << level;
    }
    result->blur_level = level;
    HV_LOG(INFO) << "blur_level  = " << level;
  } catch (const cv::Exception& e) {
    HV_LOG(ERROR) << "opencv error: " << e.what();
    return false;
  }
  return true;
}

// The buffer holds just the crop, starting at its first pixel; the box supplies only the width and
// height. False stands for an acceptable exposure and also for an OpenCV error, in which case the
// entropy is not written.
bool FaceQualityVerifier::DetectOverUnderExposureDynamicRange(const uint8_t* pixels,
                                                              const FaceBox* box, float* entropy,
                                                              float threshold) {
  const uint32_t width = QualityUnsignedSide(box->x, box->xe);
  const uint32_t height = QualityUnsignedSide(box->y, box->ye);
  cv::Mat image;
  // An empty or oversized box leaves the image empty, and its entropy is then 0. Limiting the
  // width to a third of the int range keeps the bytes per row within an int.
  if (width > 0 && height > 0 && width <= INT32_MAX / 3 && height <= INT32_MAX) {
    // Wraps the caller's buffer without copying, so it must stay valid during the call. The
    // const_cast is needed for the constructor; the pixels are only read.
    image = cv::Mat(static_cast<int>(height), static_cast<int>(width), CV_8UC3,
                    const_cast<uint8_t*>(pixels), size_t{width} * 3);
  }
  try {
    return IsBadlyExposedPicture(image, threshold, entropy);
  } catch (const cv::Exception& e) {
    HV_LOG(ERROR) << "opencv error: " << e.what();
    return false;
  }
}

// Takes an entropy limit, where exactly 0 means the default. The measured entropy is handed back
// only if a pointer is given.
bool FaceQualityVerifier::IsBadlyExposedPicture(const cv::Mat& bgr, float threshold, float* entropy,
                                                uint64_t black_pixels) {
  const float limit = threshold == 0.0f ? kDefaultEntropyThreshold : threshold;
  HV_LOG(INFO) << "exposure threshold = " << limit;
  const float sum = BrightnessEntropy(bgr, black_pixels);
  HV_LOG(INFO) << "H_sum = " << sum;
  if (entropy != nullptr) *entropy = sum;
  return IsBadlyExposed(sum, limit);
}

bool FaceQualityVerifier::DetectBlur(const BlurThresholds* thresholds, const uint8_t* pixels,
                                     uint32_t width, uint32_t height, uint32_t channels,
                                     FR_QualityDetectResult* result) {
  // cv::Mat sizes are signed ints, so larger dimensions have to be turned away before the casts
  // below.
  if (width == 0 || height == 0 || width > INT32_MAX / 4 || height > INT32_MAX || channels < 3) {
    HV_LOGF(ERROR, "invalid image size = %u, %u, %u", width, height, channels);
    return false;
  }
  const cv::Mat image(static_cast<int>(height), static_cast<int>(width), CV_8UC3,
                      const_cast<uint8_t*>(pixels), size_t{width} * channels);
  return IsImageBlur(image, thresholds, result);
}

float FaceQualityVerifier::CalculateIOD(FaceBox* box, float scale) {
  return InterOcularDistance(*box, scale);
}

// As in the exposure check, the box gives only the size of a packed crop. No padding is added, so
// the tint share refers to the pixels handed in, and an empty box counts as gray.
bool FaceQualityVerifier::IsGrayImage(const uint8_t* pixels, const FaceBox* box) {
  return IsGrayPixels(pixels, QualityUnsignedSide(box->x, box->xe),
                      QualityUnsignedSide(box->y, box->ye));
}

// Flags a picture that is too bright on average over all channels, or whose darkest channel per
// pixel is too low on average. Pixels of 30, 200, 200 throughout have a mean of 143, within the
// default 180, but a darkest mean of 30, below the default 40, so they are flagged.
bool FaceQualityVerifier::DetectOverUnderExposureByBrightness(const uint8_t* pixels,
                                                              const FaceBox* box,
                                                              uint32_t upper_limit,
                                                              uint32_t lower_limit) {
  const uint32_t upper = upper_limit == 0 ? kQualityBrightnessUpperDefault : upper_limit;
  const uint32_t lower = lower_limit == 0 ? kQualityBrightnessLowerDefault : lower_limit;
  const uint64_t count =
      uint64_t{QualityUnsignedSide(box->x, box->xe)} * QualityUnsignedSide(box->y, box->ye);
  // The sums are 64 bits wide because a pixel can add 765, and 32 bits would overflow after about
  // 5.6 million bright pixels.
  uint64_t channel_sum = 0;
  uint64_t darkest_sum = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* pixel = pixels + i * 3;
    channel_sum += uint64_t{pixel[0]} + pixel[1] + pixel[2];
    darkest_sum += std::min({pixel[0], pixel[1], pixel[2]});
  }
  // Integer division drops the fraction, so an average of 180.9 becomes 180 and does not exceed a
  // limit of 180. Without pixels both means are 0, which falls below the lower limit and reports
  // bad exposure.
  const uint64_t mean = count == 0 ? 0 : channel_sum / (count * 3);
  const uint64_t darkest_mean = count == 0 ? 0 : darkest_sum / count;
  return mean > upper || darkest_mean < lower;
}

}  // namespace HVF
