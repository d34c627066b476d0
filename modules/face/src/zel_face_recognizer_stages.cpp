// Per-face stages of the recognizer: each cuts every face of a list out of
// the frame in its own way and runs one model on it.
#include <algorithm>
#include <string>

#include "detector_failures.h"
#include "log_utils.h"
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

// An empty crop leaves the face exactly as it was. The model gets no row step, so the crop must be
// packed RGB.
void RunOn(AttrModel& model, const cv::Mat& crop, ZelObject& face) {
  if (crop.empty()) return;
  model.Process(crop.data, crop.cols, crop.rows, ColorFormat::kRgb, face);
}

// Rounding sets negative values to 0, which would move a box lying wholly
// left of or above the frame onto its corner; such a face has nothing to show.
bool HasPixelsIn(const FaceStageFrame& frame, const cv::Rect2f& box) {
  return !box.empty() && !(box & frame.Area()).empty();
}

bool HasLandmarks(const ZelObject& face) {
  return face.faceInfo && !face.faceInfo->landmarks.empty();
}

}  // namespace

// Checks the format before the frame is built. The accepted formats are the same for all stages;
// message only sets the wording of the failure. InferenceOnImage depends on RGB being among them.
FaceStageFrame ZelFaceRecognizer::StageFrame(const uint8_t* pixels, int width, int height,
                                             ColorFormat format, const char* message) {
  if (format != ColorFormat::kRgb && format != ColorFormat::kBgr && format != ColorFormat::kNv12) {
    QORAL_CV_ASSERT_FAIL("{}", message);
  }
  return FaceStageFrame(pixels, width, height, format);
}

// For models that want the bare face without a margin. Only the cut is clipped to the frame; the
// face's own box is left as detected.
void ZelFaceRecognizer::RunOnClippedBoxes(FaceAttrModel& model, const FaceStageFrame& frame,
                                          std::vector<ZelObject>& objects) {
  for (ZelObject& face : objects) {
    const cv::Rect2f clipped = face.box & frame.Area();
    if (clipped.empty()) continue;
    RunOn(model, frame.Cut(cv::Rect(clipped)), face);
  }
}

// For models that need a face aligned to their own anchor points and input size. A face that fails
// at any step is passed over unchanged and the rest of the list goes on.
void ZelFaceRecognizer::RunOnAlignedFaces(FaceAttrModel& model, const FaceStageFrame& frame,
                                          bool keepAligned, std::vector<ZelObject>& objects) {
  for (ZelObject& face : objects) {
    if (face.box.empty()) continue;
    // Existing landmarks are reused, so PredictFaceLandmark beforehand saves work here. They must
    // be in frame coordinates, since the alignment reads from the whole frame.
    if (!HasLandmarks(face)) {
      const cv::Rect2f clipped = face.box & frame.Area();
      if (clipped.empty() || !landmarkModel) continue;
      RunOn(*landmarkModel, frame.Cut(cv::Rect(clipped)), face);
      // The model may have run without leaving any points, and the alignment below reads them
      // through the record.
      if (!HasLandmarks(face)) continue;
    }
    const cv::Mat aligned =
        frame.Align(face.faceInfo->landmarks, model.GetRefAnchor(), model.GetModelInputSize());
    if (aligned.empty()) continue;
    RunOn(model, aligned, face);
    // Stored only after the model has run, and only on request, so other callers do not overwrite
    // an earlier picture.
    if (keepAligned) face.faceInfo->image = aligned;
  }
}

// Unlike RunOnAlignedFaces, this predicts anew for every face with a visible box, even one that
// already has landmarks.
void ZelFaceRecognizer::PredictFaceLandmark(const uint8_t* pixels, int width, int height,
                                            ColorFormat format, uint64_t /*timestamp*/,
                                            std::vector<ZelObject>& objects) {
  // As in the other stages, a missing model returns before the format check, so a switched-off
  // stage does not fail on an unsupported format.
  if (!landmarkModel) return;
  const FaceStageFrame frame = StageFrame(pixels, width, height, format, kLandmarkStageMessage);
  for (ZelObject& face : objects) {
    if (face.box.empty()) continue;
    const cv::Rect2f clipped = face.box & frame.Area();
    if (clipped.empty()) continue;
    RunOn(*landmarkModel, frame.Cut(Rect2fToRect(clipped)), face);
  }
}

void ZelFaceRecognizer::ExtractFaceFeature(const uint8_t* pixels, int width, int height,
                                           ColorFormat format, uint64_t /*timestamp*/,
                                           std::vector<ZelObject>& objects) {
  if (!extractorModel) return;
  const FaceStageFrame frame = StageFrame(pixels, width, height, format, kColorStageMessage);
  // The aligned picture is kept for this model alone; EstimateFaceAttribute passes false, so its
  // differently aligned crop never replaces it.
  RunOnAlignedFaces(*extractorModel, frame, stageFlags.keepAlignedFace, objects);
}

void ZelFaceRecognizer::EstimateFaceAttribute(const uint8_t* pixels, int width, int height,
                                              ColorFormat format, uint64_t /*timestamp*/,
                                              std::vector<ZelObject>& objects) {
  if (!ageGenderModel) return;
  const FaceStageFrame frame = StageFrame(pixels, width, height, format, kColorStageMessage);
  RunOnAlignedFaces(*ageGenderModel, frame, false, objects);
}

void ZelFaceRecognizer::EstimateFacePose(const uint8_t* pixels, int width, int height,
                                         ColorFormat format, uint64_t /*timestamp*/,
                                         std::vector<ZelObject>& objects) {
  if (!poseModel) return;
  const FaceStageFrame frame = StageFrame(pixels, width, height, format, kColorStageMessage);
  for (ZelObject& face : objects) {
    if (face.box.empty()) continue;
    cv::Rect region(face.box);
    // Pose needs the head's surroundings, so a box of 100x80 is cut as 150x120. The box is not
    // clipped beforehand, which leaves parts beyond the frame to Cut; an empty result is skipped
    // by RunOn.
    resizeRect(region, kPoseCropGrowth, kPoseCropGrowth);
    RunOn(*poseModel, frame.Cut(region), face);
  }
}

// Classifies each face by the most confident mask detection around it. When nothing is found, type
// and attribute stay as they were.
void ZelFaceRecognizer::EstimateFaceQuality(const uint8_t* pixels, int width, int height,
                                            ColorFormat format, uint64_t timestamp,
                                            std::vector<ZelObject>& objects) {
  if (!maskDetector) return;
  const FaceStageFrame frame = StageFrame(pixels, width, height, format, kColorStageMessage);
  for (ZelObject& face : objects) {
    // Tested on the unrounded box, before Rect2fToRect can move an outside box onto the frame.
    if (!HasPixelsIn(frame, face.box)) continue;
    cv::Rect region = Rect2fToRect(face.box);
    resizeRect(region, kMaskCropGrowth, kMaskCropGrowth);
    const cv::Mat crop = frame.Cut(region);
    if (crop.empty()) continue;
    std::vector<ZelObject> found;
    maskDetector->Process(crop.data, crop.cols, crop.rows, ColorFormat::kRgb, timestamp, found);
    if (found.empty()) continue;
    const ZelObject& best =
        *std::max_element(found.begin(), found.end(),
                          [](const ZelObject& a, const ZelObject& b) { return a.conf < b.conf; });
    // The name lookup throws for a type that is not in the table, and it does so before the face
    // is changed.
    face.SetAttr<ObjectAttrType::kFaceMask>(s_ZelObjectTypeToString.at(best.type), best.conf);
    // Here the type itself changes, unlike in the RoI pipeline. A face that becomes kFaceMask is
    // then skipped by EstimateFaceLiveness2D, so the order of these two stages matters.
    face.type = best.type;
  }
}

void ZelFaceRecognizer::VerifyFaceQuality(const uint8_t* pixels, int width, int height,
                                          ColorFormat format, uint64_t /*timestamp*/,
                                          std::vector<ZelObject>& objects) {
  if (!cropQualityVerifier) return;
  RunOnClippedBoxes(*cropQualityVerifier,
                    StageFrame(pixels, width, height, format, kColorStageMessage), objects);
}

void ZelFaceRecognizer::VerifyNonFace(const uint8_t* pixels, int width, int height,
                                      ColorFormat format, uint64_t /*timestamp*/,
                                      std::vector<ZelObject>& objects) {
  if (!nonFaceVerifier) return;
  RunOnClippedBoxes(*nonFaceVerifier, StageFrame(pixels, width, height, format, kColorStageMessage),
                    objects);
}

void ZelFaceRecognizer::EstimateFaceLiveness2D(const uint8_t* pixels, int width, int height,
                                               ColorFormat format, uint64_t /*timestamp*/,
                                               std::vector<ZelObject>& objects) {
  if (!liveness2DModel || objects.empty()) return;
  const FaceStageFrame frame = StageFrame(pixels, width, height, format, kColorStageMessage);
  // A square cannot be larger than the shorter frame side and still fit. In a 1920x1080 frame a
  // 400x500 face grows to 1200x1500, so the limit of 1080 applies.
  const int maxSide = std::min(frame.Width(), frame.Height());
  for (ZelObject& face : objects) {
    // Only plain faces are scored; an object of another type keeps its earlier liveness result.
    if (face.type != ZelObjectType::kFace || !HasPixelsIn(frame, face.box)) continue;
    cv::Rect region = Rect2fToRect(face.box);
    resizeRect(region, kLivenessCropGrowth, kLivenessCropGrowth);
    squareRect(region, maxSide);
    RunOn(*liveness2DModel, frame.Cut(region), face);
  }
}

}  // namespace kovis
}  // namespace qoral
