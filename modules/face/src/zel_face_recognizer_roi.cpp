// Region-of-interest pipeline: per frame, up to maxRoiFaces faces of the
// detection picture are cut out of the full-resolution frame and run through
// the attribute stages the stage flags select, recognised against the face
// database and tracked; the tracked faces go back to the caller.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "alignment_quality.h"
#include "detect_utils.h"
#include "detector_failures.h"
#include "frame_pipeline_utils.h"
#include "log_utils.h"
#include "pose_utils.h"
#include "rect_utils.h"
#include "warning_limiter.h"
#include "zel_face_recognizer.h"

namespace qoral {
namespace kovis {

namespace {

// The face box is enlarged by this factor before cutting, so the pose and mask models also see
// some surroundings.
constexpr float kRoiScale = 1.5f;
constexpr float kFisheyeRadiusRatio = 0.9896f;
constexpr float kFisheyeFovDegrees = 175.0f;
constexpr int kDewarpLowResSide = 112;
constexpr int kDewarpSide = 96;
constexpr int kBlurSide = 64;
constexpr int kBlurRadius = 10;
constexpr uint64_t kAlignWarningIntervalMs = 5000;
constexpr float kMinValidConfidence = 0.6f;
constexpr float kMinValidQualityScore = 32.0f;

// Shared by every recognizer of the process, like the log it guards.
WarningLimiter s_alignQualityWarnLimiter(kAlignWarningIntervalMs);

bool HasFace(const std::vector<ZelObject>& objects) {
  for (const ZelObject& object : objects) {
    if (object.type == ZelObjectType::kFace) return true;
  }
  return false;
}

// The shift comes last because enlarging and squaring can carry the box over a frame edge.
void FitFisheyeRect(cv::Rect2f& rect, int width, int height) {
  EnlargeFisheyeRect(width, height, rect, 0.0f);
  squareRect(rect, static_cast<float>(height));
  shiftOutOfBound(rect, static_cast<float>(width), static_cast<float>(height));
}

// Integer twin of the overload above. ProcessRoiFace fits the RoI's source box with one and the
// face box with the other, so the steps of both must stay alike.
void FitFisheyeRect(cv::Rect& rect, int width, int height) {
  EnlargeFisheyeRect(width, height, rect, 0.0f);
  squareRect(rect, height);
  shiftOutOfBound(rect, width, height);
}

void WarnAlignmentQuality(uint64_t timestamp, const AlignmentQualityMetrics& metrics) {
  // An empty result means stay silent. Otherwise the value is the number of warnings held back
  // since the last one let through. Time is taken from the frame's timestamp, not from a clock.
  const std::optional<uint64_t> suppressed = s_alignQualityWarnLimiter.Pass(timestamp);
  if (!suppressed) return;
  if (*suppressed > 0) {
    QORAL_LOG_CV(warn, "Alignment quality check failed (suppressed {} repeats)", *suppressed);
  } else {
    QORAL_LOG_CV(warn, "Alignment quality check failed");
  }
  QORAL_LOG_CV(warn,
               "  alignment_error={:.3f}px max_landmark_error={:.3f}px det={:.6f} "
               "brightness={:.2f} laplacian_var={:.2f}",
               metrics.alignment_error, metrics.max_landmark_error, metrics.det, metrics.brightness,
               metrics.laplacian_var);
}

}  // namespace

// What stays the same for all faces of one frame. It borrows the pixels from the caller, so it
// must not outlive the ProcessFaceRoI call that built it.
struct ZelFaceRecognizer::RoiFrame {
  const uint8_t* pixels;
  int stride;
  DetectionMapping mapping;
  ColorFormat format;
  uint64_t timestamp;
};

// The list is both input and output: detections stay in place and tracked faces are appended
// behind them. A frame without a face returns at once, so the tracker is not advanced for it.
void ZelFaceRecognizer::ProcessFaceRoI(const uint8_t* pixels, const uint8_t* /*unused*/, int width,
                                       int height, int stride, float scaleX, float scaleY,
                                       bool mirror, bool flip, ColorFormat format,
                                       uint64_t timestamp, std::vector<ZelObject>& faces) {
  if (!HasFace(faces)) return;
  RequireFramePipelineFormat(format);
  // The set-up depends on the mount and the frame size, not on a face, so it is done once and
  // remembered in dewarpReady.
  if (isFisheye && !dewarpReady) PrepareFisheyeDewarp(width, height);

  const RoiFrame frame{
      pixels, stride, {width, height, scaleX, scaleY, mirror, flip}, format, timestamp};
  std::vector<ZelObject> selected;
  // Boxes are still in detection picture coordinates here, hence the detection size rather than
  // the frame size.
  BoxSelection(maxRoiFaces, faces, {ZelObjectType::kFace}, false, true, selected,
               frame.mapping.DetectionWidth(), frame.mapping.DetectionHeight());
  for (ZelObject& face : selected) ProcessRoiFace(frame, face);

  // Besides marking faces, this removes those without an embedding. With the flag off, faces that
  // ProcessRoiFace gave up on early reach the tracker too.
  if (stageFlags.embeddingValidityCheck) EvaluateValidityOfFaceEmbeddings(selected);
  std::vector<ZelObject> tracked;
  tracker.Process(selected, faces, frame.mapping.DetectionWidth(), frame.mapping.DetectionHeight(),
                  timestamp, tracked);
  faces.insert(faces.end(), tracked.begin(), tracked.end());
}

void ZelFaceRecognizer::PrepareFisheyeDewarp(int width, int height) {
  // A mount name that is not in the table is treated as no mount instead of failing.
  const auto mount = s_StringToEPTZMount.find(mountType);
  const EPTZMount mountValue =
      mount == s_StringToEPTZMount.end() ? EPTZMount::kNone : mount->second;
  const int cx = width / 2;
  const int cy = height / 2;
  // The halving is an integer division: a width of 1920 gives 960 * 0.9896 = 950.016, cut to 950.
  const int radius = static_cast<int>(width / 2 * kFisheyeRadiusRatio);
  dewarpLowRes.Init(cx, cy, radius, kFisheyeFovDegrees, mountValue, kDewarpLowResSide,
                    kDewarpLowResSide);
  dewarp.Init(cx, cy, radius, kFisheyeFovDegrees, mountValue, kDewarpSide, kDewarpSide);
  dewarpReady = true;
}

// Every return on the way just stops the work on this face; it stays in the caller's list with
// whatever results were written until then.
void ZelFaceRecognizer::ProcessRoiFace(const RoiFrame& frame, ZelObject& face) {
  const DetectionMapping& mapping = frame.mapping;
  const int width = mapping.frameWidth;
  const int height = mapping.frameHeight;
  cv::Rect2f frameBox = MapBoxToFrame(face.box, mapping);

  if (stageFlags.minSizeFilter) {
    // The smaller of the absolute and the relative limit counts: with a minimum of 80 px and a
    // ratio of 0.05, a frame 1280 wide gives min(80, 64) = 64.
    const int64_t minWidth =
        std::min<int64_t>(minFaceWidth, static_cast<int64_t>(width * minFaceWidthRatio));
    const int64_t minHeight =
        std::min<int64_t>(minFaceHeight, static_cast<int64_t>(height * minFaceHeightRatio));
    // Areas are compared, not sides. With both limits at 64 the bound is 4096, so a box of 40x110
    // = 4400 passes although it is narrower than 64.
    if (static_cast<double>(minWidth * minHeight) > frameBox.area()) return;
  }
  // Done after the size filter, so that a face is judged by its detected size and not by the
  // refitted box.
  if (isFisheye) FitFisheyeRect(frameBox, width, height);

  const cv::Rect2f roi = EnlargeWithinFrame(frameBox, kRoiScale, width, height);
  if (roi.empty()) return;
  cv::Rect roiRect = Rect2fToRect(roi);
  cv::Mat roiCrop =
      CropFrameToRGB(frame.pixels, width, height, frame.stride, frame.format, roiRect);
  if ((mapping.flip || mapping.mirror) && !roiCrop.empty()) {
    RGBFlipMirror(roiCrop, roiCrop.cols, roiCrop.rows, mapping.flip, mapping.mirror);
  }

  cv::Rect faceRect = MapBoxToFrameRounded(face.box, mapping);
  if (isFisheye) FitFisheyeRect(faceRect, width, height);
  if (stageFlags.edgeFilter) {
    // With a minimum face size of 40 and a factor of 0.5 the margin is 20, so in a frame 1920 wide
    // the face must lie between x = 20 and x = 1900.
    const int margin = static_cast<int>(minFaceSize * edgeMarginFactor);
    if (faceRect.x < margin || faceRect.x + faceRect.width > width - margin ||
        faceRect.y < margin || faceRect.y + faceRect.height > height - margin) {
      return;
    }
  }

  const cv::Rect faceInRoi = FaceInRoI(faceRect, roiRect);
  if (faceInRoi.empty()) {
    QORAL_LOG_CV(warn, "Skip empty RoI in box");
    return;
  }
  // The clone packs the rows. A plain sub-picture keeps the row step of roiCrop, which the models
  // cannot know, as they receive only data, columns and rows.
  cv::Mat faceCrop = roiCrop(faceInRoi).clone();
  if (faceCrop.empty()) {
    QORAL_LOG_CV(warn, "Skip empty cropBoxImg");
    return;
  }

  // Runs before the recognition check, so attributes are filled in even while recognition is
  // disabled or its models are absent.
  if (!RunRoiAttributeStages(frame, face, roiCrop, faceCrop)) return;
  if (!stageFlags.faceRecognition || face.box.empty() || !landmarkModel || !extractorModel) {
    return;
  }
  RecogniseRoiFace(frame, face, roiCrop, faceCrop, faceRect, faceInRoi, roiRect);
}

// Returns false when the face must not go on to recognition; attributes written before that stay
// on it. Pose has to come before the mask stage, which reads the roll angle from the record.
bool ZelFaceRecognizer::RunRoiAttributeStages(const RoiFrame& frame, ZelObject& face,
                                              const cv::Mat& roiCrop, const cv::Mat& faceCrop) {
  if (stageFlags.blurCheck) {
    cv::Mat grey;
    cv::cvtColor(faceCrop, grey, cv::COLOR_RGB2GRAY);
    // A fixed size keeps the scores of small and large faces comparable, since the blur radius is
    // fixed as well.
    cv::resize(grey, grey, cv::Size(kBlurSide, kBlurSide), 0.0, 0.0, cv::INTER_LINEAR);
    if (!face.faceInfo) face.faceInfo = std::make_shared<ObjectIDs>();
    face.faceInfo->qualityScore = static_cast<float>(BlurScore(grey, kBlurRadius));
  }
  if (stageFlags.poseEstimation && poseModel) {
    poseModel->Process(roiCrop.data, roiCrop.cols, roiCrop.rows, ColorFormat::kRgb, face);
  }
  if (stageFlags.maskDetection && maskDetector && !ClassifyRoiMask(frame, face, roiCrop)) {
    return false;
  }
  // Covers both a skipped mask stage and one that detected nothing: the attribute is then present
  // with the plain face name and confidence 0, so readers can tell it from a real result.
  if (!face.GetAttrVal<ObjectAttrType::kFaceMask, std::string>()) {
    face.SetAttr<ObjectAttrType::kFaceMask>(s_ZelObjectTypeToString.at(ZelObjectType::kFace), 0.0f);
  }
  if (stageFlags.cropQualityCheck && cropQualityVerifier) {
    cropQualityVerifier->Process(faceCrop.data, faceCrop.cols, faceCrop.rows, ColorFormat::kRgb,
                                 face);
    if (stageFlags.verifyCountFilter && CropVerdictFlags(face) > 1) return false;
  }
  if (stageFlags.nonFaceCheck && nonFaceVerifier) {
    nonFaceVerifier->Process(faceCrop.data, faceCrop.cols, faceCrop.rows, ColorFormat::kRgb, face);
    // Rejecting takes both flags, a score and a configured limit; if any of them is missing the
    // face goes on with its score merely recorded.
    if (stageFlags.nonFaceFilter && stageFlags.strictFilterMode && face.faceInfo) {
      const auto score = face.faceInfo->verifyScores.find(FaceVerifyType::kNonFace);
      const auto limit = verifyThresholds.find(FaceVerifyType::kNonFace);
      if (score != face.faceInfo->verifyScores.end() && limit != verifyThresholds.end() &&
          score->second > limit->second) {
        return false;
      }
    }
  }
  return true;
}

// Returns false only for a masked face while masked faces are to be skipped. A picture in which
// nothing is detected returns true.
bool ZelFaceRecognizer::ClassifyRoiMask(const RoiFrame& frame, ZelObject& face,
                                        const cv::Mat& roiCrop) {
  // A strongly rolled head looks less like either class to the detector.
  const bool relax = face.faceInfo && std::fabs(std::get<2>(face.faceInfo->pose)) >= maskRelaxRoll;
  const float threshold = maskDetector->GetConfThreshold();
  // The lowered threshold, for example 0.3 instead of 0.6, is meant for this one face. The
  // detector is shared with the other faces and with EstimateFaceQuality, so the old value is put
  // back right after the call.
  if (relax) maskDetector->SetConfidence(threshold * 0.5f);
  std::vector<ZelObject> detections;
  maskDetector->Process(roiCrop.data, roiCrop.cols, roiCrop.rows, ColorFormat::kRgb,
                        frame.timestamp, detections);
  if (relax) maskDetector->SetConfidence(threshold);
  if (detections.empty()) {
    // Neither class was recognised, so the embedding will be marked unreliable, yet the face is
    // still embedded and tracked.
    face.embeddingValid = false;
    return true;
  }
  const ZelObject& best =
      *std::max_element(detections.begin(), detections.end(),
                        [](const ZelObject& a, const ZelObject& b) { return a.conf < b.conf; });
  // The type stays kFace even for a masked face, because EvaluateValidityOfFaceEmbeddings removes
  // objects of other types; the mask result travels in the attribute only.
  face.type = ZelObjectType::kFace;
  const auto name = s_ZelObjectTypeToString.find(best.type);
  face.SetAttr<ObjectAttrType::kFaceMask>(
      name == s_ZelObjectTypeToString.end() ? std::string() : name->second, best.conf);
  return !(stageFlags.skipMaskedFaces && best.type == ZelObjectType::kFaceMask);
}

// Builds a bit mask with one bit for each verdict above its limit, so a type of value 3 adds 8. A
// face without a record gives 1, which the caller's test lets through.
uint32_t ZelFaceRecognizer::CropVerdictFlags(const ZelObject& face) const {
  if (!face.faceInfo) return 1;
  uint32_t flags = 0;
  for (const auto& [type, score] : face.faceInfo->verifyScores) {
    // Occlusion alone does not make a crop unusable.
    if (type == FaceVerifyType::kOccluded) continue;
    const auto limit = verifyThresholds.find(type);
    // A type without a configured limit can never set its bit.
    if (limit != verifyThresholds.end() && score > limit->second) {
      flags |= 1u << static_cast<uint32_t>(type);
    }
  }
  return flags;
}

// The pictures are taken by value because the fisheye branch replaces them; copying a cv::Mat
// copies only its header.
void ZelFaceRecognizer::RecogniseRoiFace(const RoiFrame& frame, ZelObject& face, cv::Mat roiCrop,
                                         cv::Mat faceCrop, const cv::Rect& faceRect,
                                         const cv::Rect& faceInRoi, const cv::Rect& roiRect) {
  const bool dewarped = isFisheye && dewarpReady;
  if (dewarped) {
    cv::Mat view;
    dewarpLowRes.CropBBox(faceCrop, faceRect, view);
    if (view.empty()) return;
    cv::resize(view, faceCrop, cv::Size(kDewarpSide, kDewarpSide), 0.0, 0.0, cv::INTER_LINEAR);
    // Landmarks and alignment must refer to the same picture, so the dewarped face also stands in
    // for the RoI from here on.
    roiCrop = faceCrop;
  }

  if (!face.faceInfo) face.faceInfo = std::make_shared<ObjectIDs>();
  ObjectIDs& record = *face.faceInfo;
  ZelObject located = face;  // shares the record
  // Gives the landmark model the face's place in the frame, so the points come back in frame
  // coordinates, while face.box keeps the detection coordinates that the tracker needs.
  located.box = cv::Rect2f(faceRect);
  landmarkModel->Process(faceCrop.data, faceCrop.cols, faceCrop.rows, ColorFormat::kRgb, located);
  // Moves the landmarks from the frame into the picture to be aligned. Without dewarping that is a
  // plain shift by the RoI's corner. With it, a face at x = 300 and 48 wide is stretched to 96, so
  // a point at 324 lands at (324 - 300) * 2 = 48.
  const cv::Point origin = dewarped ? faceRect.tl() : roiRect.tl();
  const float fx = dewarped ? static_cast<float>(roiCrop.cols) / faceInRoi.width : 1.0f;
  const float fy = dewarped ? static_cast<float>(roiCrop.rows) / faceInRoi.height : 1.0f;
  for (cv::Point2f& point : record.landmarks) {
    point.x = (point.x - static_cast<float>(origin.x)) * fx;
    point.y = (point.y - static_cast<float>(origin.y)) * fy;
  }

  AlignmentQualityMetrics metrics;
  cv::Mat aligned;
  cv::Mat transform;
  const bool passed = CropAndAlignFaceWithQuality(
      roiCrop, aligned, transform, record.landmarks, extractorModel->GetRefAnchor(),
      extractorModel->GetModelInputSize(), recognitionLevel, metrics, ColorFormat::kRgb);
  if (aligned.empty()) {
    QORAL_LOG_CV(warn, "Skip recognition: empty alignedBoxImg");
    return;
  }
  // Poor alignment does not stop recognition: the embedding is still computed and matched, but
  // marked as invalid. Only a missing aligned picture ends the work.
  if (!passed) {
    face.embeddingValid = false;
    WarnAlignmentQuality(frame.timestamp, metrics);
  }
  extractorModel->Process(aligned.data, aligned.cols, aligned.rows, ColorFormat::kRgb, face);
  if (IsSearchable(faceDB.get())) MatchFaceInDB(face);
  if (stageFlags.ageGenderAnalysis && ageGenderModel) {
    // Reuses the picture aligned for the extractor instead of aligning again for this model.
    ageGenderModel->Process(aligned.data, aligned.cols, aligned.rows, ColorFormat::kRgb, face);
  }
}

// First removes whatever has no embedding, so the record can be read without a check in the loop
// below. The checks can only withdraw validity: a face marked invalid by the mask or alignment
// step stays so.
void ZelFaceRecognizer::EvaluateValidityOfFaceEmbeddings(std::vector<ZelObject>& objects) {
  objects.erase(std::remove_if(objects.begin(), objects.end(),
                               [](const ZelObject& object) {
                                 return object.type != ZelObjectType::kFace || !object.faceInfo ||
                                        object.faceInfo->embedding.empty();
                               }),
                objects.end());
  for (ZelObject& face : objects) {
    bool valid = face.embeddingValid;
    if (face.conf < kMinValidConfidence) valid = false;
    if (stageFlags.embeddingPoseCheck && IsInvalidPose(face, poseLimits)) valid = false;
    const float quality = face.faceInfo->qualityScore;
    // A score of 0 or less is taken as not measured, as when the blur check is off, and does not
    // count against the face.
    if (stageFlags.embeddingQualityCheck && quality > 0.0f && quality < kMinValidQualityScore) {
      valid = false;
    }
    face.embeddingValid = valid;
  }
}

}  // namespace kovis
}  // namespace qoral
