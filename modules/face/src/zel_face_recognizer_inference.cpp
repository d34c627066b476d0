// Single-image inference, the identification road run on one image file, and
// the switches that enable or disable the face stages.

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "image_inference_status.h"
#include "log_utils.h"
#include "photo_reader.h"
#include "pose_utils.h"
#include "rect_utils.h"
#include "zel_face_recognizer.h"

namespace qoral {
namespace kovis {

namespace {

// Handed to BoxSelection as the limit on faces, so one photo yields at most this many embeddings.
constexpr uint32_t kMaxImageFaces = 5;
constexpr float kImageBoxGrowth = 1.75f;
constexpr float kNormalizedFrameSide = 1000.0f;

const char* EnabledText(bool enabled) { return enabled ? "ENABLED" : "DISABLED"; }

// A byte of the configuration switches the flag on only where its model is
// loaded; a zero byte always switches it off.
void ApplySwitch(uint8_t requested, bool modelLoaded, bool& flag) {
  // A nonzero request without a loaded model takes neither branch, so the flag keeps the value it
  // had before the call.
  if (requested == 0) {
    flag = false;
  } else if (modelLoaded) {
    flag = true;
  }
}

}  // namespace

// Clears out first and fills it only by the swap at the end, so a caller that gets any status but
// kInferenceOk sees an empty list.
int32_t ZelFaceRecognizer::InferenceOnImage(const std::string& imagePath,
                                            std::vector<ZelObject>& out) {
  out.clear();
  const cv::Mat bgr = ReadColorPhoto(imagePath);
  if (bgr.empty()) {
    QORAL_LOG_CV(err, "Failed to open image: {}", imagePath);
    return kInferenceImageUnreadable;
  }
  cv::Mat rgb;
  // The stage calls below take no row stride, so they count on packed rows, which this freshly
  // allocated picture has.
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  const int width = rgb.cols;
  const int height = rgb.rows;

  std::vector<ZelObject> detections;
  InitEnrollDetector(enrollModelPath, enrollConfidence, 1);
  // The detector may still be null after the initialisation; detections then stays empty and the
  // regular detector takes over.
  if (enrollDetector) {
    DetectFaceEnroll(rgb.data, width, height, ColorFormat::kRgb, 0, detections);
    // Held only for the call, so registrations keep no detector in memory.
    enrollDetector.reset();
  }
  // Reached both when there is no enrolment detector and when it found nothing, so
  // kInferenceNoFace means that the fallback failed as well.
  if (detections.empty()) {
    DetectFace(rgb.data, width, height, ColorFormat::kRgb, 0, true, detections);
    if (detections.empty()) return kInferenceNoFace;
  }

  std::vector<ZelObject> selected;
  BoxSelection(kMaxImageFaces, detections, {ZelObjectType::kFace}, stageFlags.imageMaskFilter,
               false, selected, width, height);
  if (selected.empty()) {
    QORAL_LOG_CV(warn, "No face qualified to enroll");
    return kInferenceNoQualifiedFace;
  }

  if (stageFlags.imagePoseEstimation) {
    EstimateFacePose(rgb.data, width, height, ColorFormat::kRgb, 0, selected);
    // Nested under the estimation flag, because the filter needs poses that were just measured;
    // the filter flag alone has no effect.
    if (stageFlags.imagePoseFilter) {
      selected.erase(
          std::remove_if(selected.begin(), selected.end(),
                         [this](const ZelObject& face) { return IsInvalidPose(face, poseLimits); }),
          selected.end());
      if (selected.empty()) {
        QORAL_LOG_CV(warn, "Skip all faces due to invalid poses");
        return kInferenceInvalidPose;
      }
    }
  }

  // Landmarks go first because the feature stage aligns each face by them and predicts them itself
  // only for a face that has none.
  PredictFaceLandmark(rgb.data, width, height, ColorFormat::kRgb, 0, selected);
  ExtractFaceFeature(rgb.data, width, height, ColorFormat::kRgb, 0, selected);
  for (ZelObject& face : selected) {
    // Must follow feature extraction, since the stages cut pixels by this box. The box then leaves
    // pixel units for a frame of 1000 by 1000: in a 2000x500 photo the factors are 0.5 and 2.
    resizeRect(face.box, kImageBoxGrowth, kImageBoxGrowth);
    scaledRect(face.box, kNormalizedFrameSide / width, kNormalizedFrameSide / height);
  }
  // No tracker runs on a single image, so the IDs are drawn here, and only for faces that passed
  // the filters.
  for (ZelObject& face : selected) face.objectId = NextTrackerID();

  out.swap(selected);
  QORAL_LOG_CV(info, "Number of extracted face embeddings after inference on image: {}",
               out.size());
  return kInferenceOk;
}

// Logs the flags after the switching, so the lines show what is in effect, which can differ from
// the request when a model is not loaded.
void ZelFaceRecognizer::SetSystemConfig(FaceRognitionSystemConfig config) {
  ApplySwitch(config.poseEstimation, poseModel != nullptr, stageFlags.poseEstimation);
  ApplySwitch(config.ageGenderAnalysis, ageGenderModel != nullptr, stageFlags.ageGenderAnalysis);
  ApplySwitch(config.maskDetection, maskDetector != nullptr, stageFlags.maskDetection);
  QORAL_LOG_CV(info, "Face recognition pipeline configuration:");
  QORAL_LOG_CV(info, "  - Pose Estimation:      {}", EnabledText(stageFlags.poseEstimation));
  QORAL_LOG_CV(info, "  - Age/Gender Analysis:  {}", EnabledText(stageFlags.ageGenderAnalysis));
  QORAL_LOG_CV(info, "  - Mask Detection:       {}", EnabledText(stageFlags.maskDetection));
}

// Needs both models, because an embedding is computed from a face aligned by its landmarks. If
// either is absent the flag stays off and only a warning tells the caller.
void ZelFaceRecognizer::EnableFaceRecognition() {
  if (stageFlags.faceRecognition) return;
  if (landmarkModel && extractorModel) {
    stageFlags.faceRecognition = true;
  } else {
    QORAL_LOG_CV(warn, "Landmark or extractor are not initialized, enable recognition failed.");
  }
}

void ZelFaceRecognizer::DisableFaceRecognition() { stageFlags.faceRecognition = false; }

}  // namespace kovis
}  // namespace qoral
