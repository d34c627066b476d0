// Per-face stages of the recognizer: each cuts every face of a list out of
// the frame in its own way and runs one model on it.
#include <algorithm>
#include <string>

#include "detector_failures.h"
#include "face_alignment.h"
#include "log_utils.h"
#include "pixel_format.h"
#include "rect_utils.h"
#include "zel_face_recognizer.h"

namespace qoral {
namespace kovis {

namespace {

constexpr const char* kColorStageMessage = "Only support YUV / BGR input";
constexpr const char* kLandmarkStageMessage = "Only support YUV / BGR / RGB input";
constexpr float kPoseCropGrowth = 1.5f;
constexpr float kMaskCropGrowth = 1.5f;
constexpr float kLivenessCropGrowth = 3.0f;

cv::Rect2f FrameOf(const cv::Mat& picture) {
  return cv::Rect2f(0.0f, 0.0f, static_cast<float>(picture.cols), static_cast<float>(picture.rows));
}

// A packed copy of `region` of the picture, empty when the region holds no
// pixel of it.
cv::Mat CopyOf(const cv::Mat& picture, const cv::Rect& region) {
  const cv::Rect inside = region & cv::Rect(0, 0, picture.cols, picture.rows);
  if (inside.empty()) return cv::Mat();
  return picture(inside).clone();
}

void RunOn(AttrModel& model, const cv::Mat& crop, ZelObject& face) {
  if (crop.empty()) return;
  model.Process(crop.data, crop.cols, crop.rows, ColorFormat::kRgb, face);
}

// Rounding sets negative values to 0, which would move a box lying wholly
// left of or above the frame onto its corner; such a face has nothing to show.
bool HasPixelsIn(const cv::Mat& picture, const cv::Rect2f& box) {
  return !box.empty() && !(box & FrameOf(picture)).empty();
}

bool HasLandmarks(const ZelObject& face) {
  return face.faceInfo && !face.faceInfo->landmarks.empty();
}

}  // namespace

cv::Mat ZelFaceRecognizer::StageFrame(const uint8_t* pixels, int width, int height,
                                      ColorFormat format, const char* message) {
  if (format != ColorFormat::kRgb && format != ColorFormat::kBgr && format != ColorFormat::kNv12) {
    QORAL_CV_ASSERT_FAIL("{}", message);
  }
  return ConvertToRGB(pixels, width, height, format, 3);
}

void ZelFaceRecognizer::RunOnClippedBoxes(FaceAttrModel& model, const cv::Mat& rgb,
                                          std::vector<ZelObject>& objects) {
  for (ZelObject& face : objects) {
    const cv::Rect2f clipped = face.box & FrameOf(rgb);
    if (clipped.empty()) continue;
    RunOn(model, CopyOf(rgb, cv::Rect(clipped)), face);
  }
}

void ZelFaceRecognizer::RunOnAlignedFaces(FaceAttrModel& model, const cv::Mat& rgb,
                                          bool keepAligned, std::vector<ZelObject>& objects) {
  for (ZelObject& face : objects) {
    if (face.box.empty()) continue;
    if (!HasLandmarks(face)) {
      const cv::Rect2f clipped = face.box & FrameOf(rgb);
      if (clipped.empty() || !landmarkModel) continue;
      RunOn(*landmarkModel, CopyOf(rgb, cv::Rect(clipped)), face);
      if (!HasLandmarks(face)) continue;
    }
    cv::Mat aligned;
    CropAndAlignFace(rgb, aligned, face.faceInfo->landmarks, model.GetRefAnchor(),
                     model.GetModelInputSize());
    if (aligned.empty()) continue;
    RunOn(model, aligned, face);
    if (keepAligned) face.faceInfo->image = aligned;
  }
}

void ZelFaceRecognizer::PredictFaceLandmark(const uint8_t* pixels, int width, int height,
                                            ColorFormat format, uint64_t /*timestamp*/,
                                            std::vector<ZelObject>& objects) {
  if (!landmarkModel) return;
  const cv::Mat rgb = StageFrame(pixels, width, height, format, kLandmarkStageMessage);
  for (ZelObject& face : objects) {
    if (face.box.empty()) continue;
    const cv::Rect2f clipped = face.box & FrameOf(rgb);
    if (clipped.empty()) continue;
    RunOn(*landmarkModel, CopyOf(rgb, Rect2fToRect(clipped)), face);
  }
}

void ZelFaceRecognizer::ExtractFaceFeature(const uint8_t* pixels, int width, int height,
                                           ColorFormat format, uint64_t /*timestamp*/,
                                           std::vector<ZelObject>& objects) {
  if (!extractorModel) return;
  const cv::Mat rgb = StageFrame(pixels, width, height, format, kColorStageMessage);
  RunOnAlignedFaces(*extractorModel, rgb, stageFlags.keepAlignedFace, objects);
}

void ZelFaceRecognizer::EstimateFaceAttribute(const uint8_t* pixels, int width, int height,
                                              ColorFormat format, uint64_t /*timestamp*/,
                                              std::vector<ZelObject>& objects) {
  if (!ageGenderModel) return;
  const cv::Mat rgb = StageFrame(pixels, width, height, format, kColorStageMessage);
  RunOnAlignedFaces(*ageGenderModel, rgb, false, objects);
}

void ZelFaceRecognizer::EstimateFacePose(const uint8_t* pixels, int width, int height,
                                         ColorFormat format, uint64_t /*timestamp*/,
                                         std::vector<ZelObject>& objects) {
  if (!poseModel) return;
  const cv::Mat rgb = StageFrame(pixels, width, height, format, kColorStageMessage);
  for (ZelObject& face : objects) {
    if (face.box.empty()) continue;
    cv::Rect region(face.box);
    resizeRect(region, kPoseCropGrowth, kPoseCropGrowth);
    RunOn(*poseModel, CopyOf(rgb, region), face);
  }
}

void ZelFaceRecognizer::EstimateFaceQuality(const uint8_t* pixels, int width, int height,
                                            ColorFormat format, uint64_t timestamp,
                                            std::vector<ZelObject>& objects) {
  if (!maskDetector) return;
  const cv::Mat rgb = StageFrame(pixels, width, height, format, kColorStageMessage);
  for (ZelObject& face : objects) {
    if (!HasPixelsIn(rgb, face.box)) continue;
    cv::Rect region = Rect2fToRect(face.box);
    resizeRect(region, kMaskCropGrowth, kMaskCropGrowth);
    const cv::Mat crop = CopyOf(rgb, region);
    if (crop.empty()) continue;
    std::vector<ZelObject> found;
    maskDetector->Process(crop.data, crop.cols, crop.rows, ColorFormat::kRgb, timestamp, found);
    if (found.empty()) continue;
    const ZelObject& best =
        *std::max_element(found.begin(), found.end(),
                          [](const ZelObject& a, const ZelObject& b) { return a.conf < b.conf; });
    face.SetAttr<ObjectAttrType::kFaceMask>(s_ZelObjectTypeToString.at(best.type), best.conf);
    face.type = best.type;
  }
}

void ZelFaceRecognizer::VerifyFaceQuality(const uint8_t* pixels, int width, int height,
                                          ColorFormat format, uint64_t /*timestamp*/,
                                          std::vector<ZelObject>& objects) {
  if (!cropQualityVerifier) return;
  const cv::Mat rgb = StageFrame(pixels, width, height, format, kColorStageMessage);
  RunOnClippedBoxes(*cropQualityVerifier, rgb, objects);
}

void ZelFaceRecognizer::VerifyNonFace(const uint8_t* pixels, int width, int height,
                                      ColorFormat format, uint64_t /*timestamp*/,
                                      std::vector<ZelObject>& objects) {
  if (!nonFaceVerifier) return;
  const cv::Mat rgb = StageFrame(pixels, width, height, format, kColorStageMessage);
  RunOnClippedBoxes(*nonFaceVerifier, rgb, objects);
}

void ZelFaceRecognizer::EstimateFaceLiveness2D(const uint8_t* pixels, int width, int height,
                                               ColorFormat format, uint64_t /*timestamp*/,
                                               std::vector<ZelObject>& objects) {
  if (!liveness2DModel || objects.empty()) return;
  const cv::Mat rgb = StageFrame(pixels, width, height, format, kColorStageMessage);
  const int maxSide = std::min(rgb.cols, rgb.rows);
  for (ZelObject& face : objects) {
    if (face.type != ZelObjectType::kFace || !HasPixelsIn(rgb, face.box)) continue;
    cv::Rect region = Rect2fToRect(face.box);
    resizeRect(region, kLivenessCropGrowth, kLivenessCropGrowth);
    squareRect(region, maxSide);
    RunOn(*liveness2DModel, CopyOf(rgb, region), face);
  }
}

}  // namespace kovis
}  // namespace qoral
