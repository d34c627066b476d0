// The five exported C functions of the in-house face library. Each wraps one
// ZelFaceRecognizer per handle and keeps every exception inside the library.
#include "qoral_face_sdk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "detect_utils.h"
#include "log_utils.h"
#include "photo_reader.h"
#include "pose_utils.h"
#include "staged_file.h"
#include "zel_face_recognizer.h"

// Turns a photo on disk into either a feature file or a set of quality flags. Both photo calls
// test their pointers, lock the handle, decode the photo and run the enrollment detector; then
// FetchFeature goes on with the largest face and writes its template, while CheckQuality wants
// exactly one face and fills the caller's record. The models and size limits they use live in the
// handle's recognizer and are put there by InitializeSerializer, so that call comes between
// NewSerializer and the first photo. The helpers may throw freely: the exported functions catch,
// log and answer.
#define QORAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using qoral::kovis::ColorFormat;
using qoral::kovis::ZelFaceRecognizer;
using qoral::kovis::ZelObject;

// 512 floats of 4 bytes make the 2048-byte template. A longer embedding is cut to this length, and
// a shorter one is refused by HasUsableFeature.
constexpr size_t kTemplateValues = 512;
// Enrollment pose limits, ordered (yaw, roll, pitch) as IsInvalidPose reads them.
const qoral::kovis::PoseLimits kEnrollPoseLimits{30.0f, 15.0f, 30.0f};

// Frame sides beyond any camera's: the settings are refused as a mistake.
constexpr int32_t kMaxFrameSide = 1 << 16;

// What a handle points at. The recognizer, its models and their engines keep
// the state of a call in members, so calls on one handle take turns.
struct Serializer {
  // Not recursive: code that already holds a LockedRecognizer must not build a second one on the
  // same handle, or it waits for itself.
  std::mutex lock;
  ZelFaceRecognizer recognizer;
};

// A handle's recognizer, its lock held for as long as this lives.
class LockedRecognizer {
 public:
  // The cast is unchecked, so the handle must be non-null and come from NewSerializer; callers
  // test for null first. Blocks until the call now holding the handle is done.
  explicit LockedRecognizer(void* handle)
      : serializer_(*static_cast<Serializer*>(handle)), guard_(serializer_.lock) {}
  ZelFaceRecognizer& operator*() { return serializer_.recognizer; }

 private:
  // Declared before guard_ because members are initialised in declaration order and guard_ takes
  // its mutex through this reference.
  Serializer& serializer_;
  std::lock_guard<std::mutex> guard_;
};

// Settings that would make the size check pass every face or none, or look
// for models in the root folder, are refused whole.
bool IsUsableParseArg(const QoralParseArg& arg) {
  if (arg.modelPath == nullptr || arg.modelPath[0] == '\0') {
    QORAL_LOG_CV(err, "No model directory given in InitializeSerializer");
    return false;
  }
  if (arg.maxFrameWidth < 0 || arg.maxFrameWidth > kMaxFrameSide || arg.maxFrameHeight < 0 ||
      arg.maxFrameHeight > kMaxFrameSide) {
    QORAL_LOG_CV(err, "Frame size {}x{} in InitializeSerializer is not between 0 and {}",
                 arg.maxFrameWidth, arg.maxFrameHeight, kMaxFrameSide);
    return false;
  }
  // Written as a negated range so that NaN is refused: both comparisons are false for it, whereas
  // testing for "below 0 or above 1" would let it through.
  if (!(arg.minFace >= 0.0 && arg.minFace <= 1.0)) {
    QORAL_LOG_CV(err, "Minimum face ratio {} in InitializeSerializer is not between 0 and 1",
                 arg.minFace);
    return false;
  }
  return true;
}

// Clears the count and every flag, so that values the caller left in the record are not taken for
// an answer. Null is accepted.
void ResetQualityCheckResp(QualityCheckResp* resp) {
  if (resp != nullptr) *resp = QualityCheckResp{};
}

// Sorts the largest box first: 200 x 200 (40000) comes before 96 x 96 (9216). The comparison must
// stay strict, as std::sort requires; which of two equal areas comes first is unspecified.
bool CompareFaceArea(const ZelObject& a, const ZelObject& b) {
  return a.box.width * a.box.height > b.box.width * b.box.height;
}

// Writes the template whole or not at all: a partial file would be read by
// the caller as a feature. It is written beside the path under a name of its
// own, readable by its owner alone, and renamed over the path once complete;
// a path that names anything but a regular file is left as it is. The caller
// reads it at once and deletes it, so it is not flushed to the disk.
bool WriteTemplate(const std::string& path, const std::vector<float>& embedding) {
  using qoral::kovis::StagedFile;
  StagedFile file(path, StagedFile::kOwnerOnlyMode, StagedFile::Durability::kTransient);
  if (!file.IsOpen()) {
    QORAL_LOG_CV(err, "Failed to open file: {}", path);
    return false;
  }
  // Reads 512 floats from the vector without checking its length, so HasUsableFeature must have
  // passed. Commit runs only after a complete write; otherwise nothing is renamed over the path.
  if (!file.Write(embedding.data(), kTemplateValues * sizeof(float)) || !file.Commit()) {
    QORAL_LOG_CV(err, "Failed to write file: {}", path);
    return false;
  }
  return true;
}

bool HasUsableFeature(const ZelObject& face) {
  // This length test has to come before the scan below, which walks to begin() + 512 whatever the
  // vector holds.
  if (!face.faceInfo || face.faceInfo->embedding.size() < kTemplateValues) {
    QORAL_LOG_CV(err, "No face feature extracted");
    return false;
  }
  const auto& values = face.faceInfo->embedding;
  // Looks at just the values that go into the template; a NaN or infinity beyond the first 512
  // does not matter.
  if (!std::all_of(values.begin(), values.begin() + kTemplateValues,
                   [](float v) { return std::isfinite(v); })) {
    QORAL_LOG_CV(err, "Face feature is not finite");
    return false;
  }
  return true;
}

int FetchFeature(ZelFaceRecognizer& recognizer, const char* image_path, const char* template_path) {
  cv::Mat image = qoral::kovis::ReadColorPhoto(image_path);
  if (image.empty()) {
    QORAL_LOG_CV(err, "Failed to open image: {}", image_path);
    return -1;
  }
  std::vector<ZelObject> faces;
  // The photo stays in OpenCV's BGR order here, while CheckQuality converts to RGB; the format
  // passed must match the pixels in each case.
  recognizer.DetectFaceEnroll(image.data, image.cols, image.rows, ColorFormat::kBgr, 0, faces);
  if (faces.empty()) {
    QORAL_LOG_CV(warn, "Early return due to no face detected");
    return -1;
  }
  std::sort(faces.begin(), faces.end(), CompareFaceArea);
  // A vector of one, so that landmarks and feature are computed for this face alone. The embedding
  // is read back from here, not from faces.
  std::vector<ZelObject> largest{faces.front()};
  recognizer.PredictFaceLandmark(image.data, image.cols, image.rows, ColorFormat::kBgr, 0, largest);
  recognizer.ExtractFaceFeature(image.data, image.cols, image.rows, ColorFormat::kBgr, 0, largest);
  if (!HasUsableFeature(largest.front())) return -1;
  return WriteTemplate(template_path, largest.front().faceInfo->embedding) ? 0 : -1;
}

// One minimum, derived from the photo's width, the configured frame width and minFace, applies to
// both sides of the box. A side equal to it passes; the frame height plays no part.
bool CheckSize(const ZelFaceRecognizer& recognizer, const cv::Mat& image, const ZelObject& face) {
  const int min_side =
      qoral::kovis::MinEnrollFaceSide(image.cols, recognizer.maxFrameWidth, recognizer.minFace);
  const bool valid = face.box.width >= min_side && face.box.height >= min_side;
  if (valid) {
    QORAL_LOG_CV(info, "Face size is valid {} x {} >= {} x {}", face.box.width, face.box.height,
                 min_side, min_side);
  } else {
    QORAL_LOG_CV(warn, "Face size is too small {} x {} < {} x {}", face.box.width, face.box.height,
                 min_side, min_side);
  }
  return valid;
}

bool CheckPose(const ZelObject& face) {
  const bool valid = !qoral::kovis::IsInvalidPose(face, kEnrollPoseLimits);
  float yaw = 0, pitch = 0, roll = 0;
  // The tuple runs yaw, pitch, roll, while kEnrollPoseLimits runs yaw, roll, pitch: its 15 belongs
  // to roll. These angles serve the log line only and stay 0 without faceInfo; the verdict comes
  // from IsInvalidPose.
  if (face.faceInfo) std::tie(yaw, pitch, roll) = face.faceInfo->pose;
  if (valid) {
    QORAL_LOG_CV(info, "Pose is valid, yaw: {}, pitch: {}, roll: {}", yaw, pitch, roll);
  } else {
    QORAL_LOG_CV(warn, "Large pose detected, yaw: {}, pitch: {}, roll: {}", yaw, pitch, roll);
  }
  return valid;
}

bool CheckMask(const ZelObject& face) {
  using qoral::kovis::ObjectAttrType;
  const std::string mask_name =
      qoral::kovis::s_ZelObjectTypeToString.at(qoral::kovis::ZelObjectType::kFaceMask);
  const std::string text =
      face.GetAttrVal<ObjectAttrType::kFaceMask, std::string>().value_or(std::string());
  const float conf = face.GetAttrConf<ObjectAttrType::kFaceMask>().value_or(0.0f);
  // Only a text equal to the mask's name fails; a face without the attribute reads as empty text.
  // The confidence is logged but does not affect the verdict.
  const bool valid = text != mask_name;
  if (valid) {
    QORAL_LOG_CV(info, "Mask not detected, conf {}", conf);
  } else {
    QORAL_LOG_CV(warn, "Mask detected, conf {}", conf);
  }
  return valid;
}

// The face is measured on the part of its box inside the photo; a box wholly
// outside leaves nothing to measure and fails.
bool CheckBlur(const cv::Mat& rgb, const ZelObject& face) {
  const double threshold = qoral::kovis::kFaceBlurScoreThresholdForRegistration;
  const std::optional<double> score = qoral::kovis::FaceBlurScore(rgb, face.box);
  if (!score) {
    QORAL_LOG_CV(warn, "Face box lies outside the image, blurness not measured");
    return false;
  }
  // A higher score means a sharper face, and one equal to the threshold passes. A NaN score fails
  // this comparison and counts as blurred.
  if (*score >= threshold) {
    QORAL_LOG_CV(info, "Blurness is valid, score {} >= {}", *score, threshold);
    return true;
  }
  QORAL_LOG_CV(warn, "Blurness detected, score {} < {}", *score, threshold);
  return false;
}

int CheckQuality(ZelFaceRecognizer& recognizer, const char* image_path, QualityCheckResp* resp) {
  cv::Mat image = qoral::kovis::ReadColorPhoto(image_path);
  if (image.empty()) {
    QORAL_LOG_CV(err, "Failed to open image: {}", image_path);
    return -1;
  }
  cv::cvtColor(image, image, cv::COLOR_BGR2RGB);
  QORAL_LOG_CV(info, "Image path: {} with size: {}x{}", image_path, image.cols, image.rows);
  std::vector<ZelObject> faces;
  recognizer.DetectFaceEnroll(image.data, image.cols, image.rows, ColorFormat::kRgb, 0, faces);
  // Stored before the early returns so the caller can tell why the call failed: two faces give -1
  // with a count of 2 and all flags still false.
  resp->faceCount = static_cast<uint32_t>(faces.size());
  if (faces.empty()) {
    QORAL_LOG_CV(err, "Early return due to no face detected");
    return -1;
  }
  if (faces.size() > 1) {
    QORAL_LOG_CV(err, "Early return due to multiple faces detected");
    return -1;
  }
  QORAL_LOG_CV(info, "Single face detected");
  // A reference into faces, so the checks below see what the estimates add to this element. It
  // holds only while those calls do not reallocate the vector.
  const ZelObject& face = faces.front();
  resp->size = CheckSize(recognizer, image, face);
  // Has to precede CheckPose, which reads the pose kept in faceInfo.
  recognizer.EstimateFacePose(image.data, image.cols, image.rows, ColorFormat::kRgb, 0, faces);
  resp->degrees = CheckPose(face);
  recognizer.EstimateFaceQuality(image.data, image.cols, image.rows, ColorFormat::kRgb, 0, faces);
  resp->mask = CheckMask(face);
  resp->blurness = CheckBlur(image, face);
  // No check stops the others, so the caller sees every reason at once: a face that is merely too
  // small gives size and quality false, the other three true, and the result 0.
  resp->quality = resp->size && resp->degrees && resp->mask && resp->blurness;
  return 0;
}

}  // namespace

QORAL_EXPORT void* NewSerializer(const char* log_dir) {
  using namespace qoral::kovis;
  try {
    if (log_dir != nullptr && log_dir[0] != '\0') {
      LogRegister(kCvLoggerName, kCvLogFileBaseName, log_dir);
      LogRegister(kSystemLoggerName, kSystemLogFileBaseName, log_dir);
      LogSetLevel(kCvLoggerName, "info");
      LogSetLevel(kSystemLoggerName, "info");
    } else {
      LogRegisterNull(kCvLoggerName);
      LogRegisterNull(kSystemLoggerName);
    }
    // The caller owns the handle and gives it back through DropSerializer. It has no models yet,
    // so photo calls answer -1 until InitializeSerializer has loaded them.
    return new Serializer();
  } catch (const cv::Exception& e) {
    // cv::Exception derives from std::exception, so its clause must stand first or it would never
    // be reached.
    QORAL_LOG_CV(err, "OpenCV exception in NewSerializer: {}", e.what());
  } catch (const std::exception& e) {
    QORAL_LOG_CV(err, "Standard exception in NewSerializer: {}", e.what());
  } catch (...) {
    QORAL_LOG_CV(err, "Unknown exception in NewSerializer");
  }
  return nullptr;
}

QORAL_EXPORT void DropSerializer(void* handle) {
  try {
    if (handle == nullptr) {
      QORAL_LOG_CV(warn, "Attempting to delete null handler in DropSerializer");
      return;
    }
    // The cast back matters: deleting a void pointer would not run the destructors. The lock is
    // not taken, since the mutex dies with the object.
    delete static_cast<Serializer*>(handle);
  } catch (const std::exception& e) {
    QORAL_LOG_CV(err, "Exception in DropSerializer: {}", e.what());
  } catch (...) {
    QORAL_LOG_CV(err, "Unknown exception in DropSerializer");
  }
}

QORAL_EXPORT void InitializeSerializer(void* handle, QoralParseArg arg) {
  try {
    if (handle == nullptr) {
      QORAL_LOG_CV(err, "Handler is null in InitializeSerializer");
      return;
    }
    // Checked before the lock is taken, so a refused record neither waits for a running call nor
    // touches the recognizer.
    if (!IsUsableParseArg(arg)) return;
    LockedRecognizer locked(handle);
    ZelFaceRecognizer& recognizer = *locked;
    const std::string model_dir = arg.modelPath;
    recognizer.Init(model_dir, -1.0f, 1, qoral::kovis::AspectRatio{});
    recognizer.InitEnrollDetector(model_dir, -1.0f, 1);
    // Started at set-up so that a decoder program that is absent or does not start is logged now
    // and not first at a photo.
    qoral::kovis::StartPhotoDecoding();
    // The limits are set last: when a step above throws, the earlier ones stay in force.
    recognizer.maxFrameWidth = arg.maxFrameWidth;
    recognizer.maxFrameHeight = arg.maxFrameHeight;
    recognizer.minFace = arg.minFace;
  } catch (const cv::Exception& e) {
    QORAL_LOG_CV(err, "OpenCV exception in InitializeSerializer: {}", e.what());
  } catch (const std::exception& e) {
    QORAL_LOG_CV(err, "Standard exception in InitializeSerializer: {}", e.what());
  } catch (...) {
    QORAL_LOG_CV(err, "Unknown exception in InitializeSerializer");
  }
}

QORAL_EXPORT int FetchFaceFeature(void* handle, const char* image_path, const char* template_path) {
  try {
    if (handle == nullptr) {
      QORAL_LOG_CV(err, "Handler is null in FetchFaceFeature");
      return -1;
    }
    if (image_path == nullptr || template_path == nullptr) {
      QORAL_LOG_CV(err, "Image path or template path is null in FetchFaceFeature");
      return -1;
    }
    // Held until FetchFeature has returned, so decoding the photo and writing the template also
    // count as part of this call's turn.
    LockedRecognizer recognizer(handle);
    return FetchFeature(*recognizer, image_path, template_path);
  } catch (const cv::Exception& e) {
    QORAL_LOG_CV(err, "OpenCV exception in FetchFaceFeature: {} at {}:{}", e.err, e.file, e.line);
  } catch (const std::exception& e) {
    QORAL_LOG_CV(err, "Standard exception in FetchFaceFeature: {}", e.what());
  } catch (...) {
    QORAL_LOG_CV(err, "Unknown exception in FetchFaceFeature");
  }
  return -1;
}

QORAL_EXPORT int ImageQualityDetection(void* handle, const char* image_path,
                                       QualityCheckResp* resp) {
  try {
    if (handle == nullptr) {
      QORAL_LOG_CV(err, "Handler is null in ImageQualityDetection");
      return -1;
    }
    if (image_path == nullptr || resp == nullptr) {
      QORAL_LOG_CV(err, "Image path or quality check result is null in ImageQualityDetection");
      return -1;
    }
    // Comes after the pointer checks, so a call with a null handle or path leaves the record as it
    // was; from here on, old values are gone even if the photo cannot be read.
    ResetQualityCheckResp(resp);
    LockedRecognizer recognizer(handle);
    return CheckQuality(*recognizer, image_path, resp);
  } catch (const cv::Exception& e) {
    QORAL_LOG_CV(err, "OpenCV exception in ImageQualityDetection: {} at {}:{}", e.err, e.file,
                 e.line);
  } catch (const std::exception& e) {
    QORAL_LOG_CV(err, "Standard exception in ImageQualityDetection: {}", e.what());
  } catch (...) {
    QORAL_LOG_CV(err, "Unknown exception in ImageQualityDetection");
  }
  // An exception may strike after the count or some flags were stored, so the record is cleared
  // again. The -1 answers of CheckQuality skip this and keep their face count.
  ResetQualityCheckResp(resp);
  return -1;
}
