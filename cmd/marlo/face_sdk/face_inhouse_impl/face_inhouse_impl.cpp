/*
 * Runs the in-house engine: it finds and loads the library, keeps one handle to it, and turns the
 * library's results into client errors. Initialize must succeed first; it runs loadLib, which
 * creates the handle, and then initSDK, which passes the model directory and frame limits to it.
 * After that FetchFaceFeature and ImageQualityDetection work on the same handle, both sending the
 * photo through CheckedPhoto and giving the library the path of the resulting copy. While the
 * handle is null both answer with the not-initialised error and touch no photo.
 */
#include "face_sdk/face_inhouse_impl/face_inhouse_impl.h"

#include <sys/stat.h>

#include "face_sdk/error/process_error.h"
#include "face_sdk/qoral_face_sdk/qoral_face_sdk.h"
#include "face_sdk/sdk/photo_check.h"
#include "utils/log/logger.h"
#include "utils/files/files.h"

namespace marlo {

namespace {

constexpr int32_t kMaxFrameWidth = 1280;
constexpr int32_t kMaxFrameHeight = 720;
// With a frame 1280 wide this asks for a face side of at least 64 pixels (0.05 * 1280).
constexpr double kMinFaceRatio = 0.05;

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The first failing check of a quality result, as the client error it gives.
Error QualityFailure(const QoralQualityCheckResp& resp) {
  struct Check {
    bool passed;
    int code;
    const char* message;
  };
  // The order decides the answer: with both mask and quality false the client gets code 7 for the
  // mask, not 4, because the general quality flag stands last.
  const Check checks[] = {
      {resp.faceCount <= 1, CODE_DEVICE_UPLOAD_PHOTO_FACE_GREATER_THAN_ONE,
       "face count is greater than one"},
      {resp.size, CODE_DEVICE_UPLOAD_PHOTO_FACE_SIZE_NOT_PASSED, "size is not passed"},
      {resp.degrees, CODE_DEVICE_UPLOAD_PHOTO_FACE_DEGREES_NOT_PASSED, "degrees is not passed"},
      {resp.mask, CODE_DEVICE_UPLOAD_PHOTO_FACE_MASK_NOT_PASSED, "mask is not passed"},
      {resp.blurness, CODE_DEVICE_UPLOAD_PHOTO_FACE_CAMERA_FOCUS_NOT_PASSED,
       "blurness is not passed"},
      {resp.quality, CODE_DEVICE_UPLOAD_PHOTO_FACE_QUALITY_NOT_PASSED, "quality is not passed"},
  };
  for (const Check& check : checks) {
    if (!check.passed) return NewProcessError(check.code, check.message);
  }
  return nullptr;
}

Error NotInitialized() {
  return NewProcessError(CODE_DEVICE_FACEID_SDK_NOT_INITIALIZED, "handler is not initialized");
}

}  // namespace

FaceInhouseImpl::FaceInhouseImpl(FaceInhouseLocations locations)
    : locations_(std::move(locations)) {}

Error FaceInhouseImpl::Initialize(const std::string&) {
  std::lock_guard<std::mutex> lock(mx);
  if (Error error = loadLib()) return WrapError("load library failed", error);
  initSDK();
  return nullptr;
}

Error FaceInhouseImpl::loadLib() {
  std::string path;
  // Only existence is tested here: when the first file found fails to load, the later paths are
  // not tried.
  for (const std::string& candidate : locations_.library_paths) {
    if (FileExists(candidate)) {
      path = candidate;
      break;
    }
  }
  if (path.empty()) {
    return NewError("failed to find qoral_face_sdk library in any of the expected paths");
  }
  // A library loaded earlier also gives 0, so a repeated Initialize carries on and gets a new
  // handle.
  int result = load_qoral_face_library(path.c_str());
  if (result == -2) return NewError("failed to load symbols from library: " + path);
  if (result == -1) return NewError("failed to load library: " + path);
  if (result != 0) return NewError("unknown error loading library: " + path);

  std::string work_dir;
  // Failing here still leaves an earlier handle, libPath and logPath as they were.
  if (Error error = GetWorkingDirectory(&work_dir)) {
    return WrapError("get working directory failed", error);
  }
  std::string log_path = JoinPath(work_dir, "face_inhouse.log");
  // An earlier attempt on this object may have left a handle; it is dropped
  // before a new one takes its place so that nothing is leaked.
  if (handler != nullptr) {
    DropSerializer_wrapper(handler);
    handler = nullptr;
  }
  void* handle = NewSerializer_wrapper(log_path.c_str());
  if (handle == nullptr) return NewError("failed to create serializer handler");
  handler = handle;
  libPath = path;
  logPath = log_path;
  return nullptr;
}

void FaceInhouseImpl::initSDK() {
  std::string model_dir = locations_.model_dir;
  // The record holds only a pointer to the text of model_dir, so that string has to live until the
  // call returns.
  QoralParseArg arg{model_dir.c_str(), kMaxFrameWidth, kMaxFrameHeight, kMinFaceRatio};
  InitializeSerializer_wrapper(handler, &arg);
}

// The library is handed the service's own copy of the photo, read once and
// checked: what the library decodes is what was checked. A photo refused
// fails as the library fails a photo it cannot read; why is for the log.
std::optional<image_header::PhotoSnapshot> FaceInhouseImpl::CheckedPhoto(
    const std::string& image_path) {
  std::optional<image_header::PhotoSnapshot> photo;
  if (Error refused = ReadCheckedPhoto(image_path, &photo)) {
    LogLine("photo not handed to the engine: " + LoggedPath(image_path) + ": " + refused->Text());
  }
  return photo;
}

Error FaceInhouseImpl::FetchFaceFeature(const std::string& image_path,
                                        const std::string& output_path) {
  if (handler == nullptr) return NotInitialized();
  std::optional<image_header::PhotoSnapshot> photo = CheckedPhoto(image_path);
  if (!photo ||
      FetchFaceFeature_wrapper(handler, photo->path().c_str(), output_path.c_str()) != 0) {
    return WrapError("fetch face feature failed", NewError("failed to extract face feature"));
  }
  return nullptr;
}

Error FaceInhouseImpl::ImageQualityDetection(const std::string& image_path) {
  if (handler == nullptr) return NotInitialized();
  // Zeroed so that a flag the library leaves alone reads as not passed.
  QoralQualityCheckResp resp{};
  std::optional<image_header::PhotoSnapshot> photo = CheckedPhoto(image_path);
  // A refused photo and a failing library call give the client the same code 2 and text; only a
  // refusal leaves a log line.
  if (!photo || ImageQualityDetection_wrapper(handler, photo->path().c_str(), &resp) != 0) {
    Error inner = NewError("image quality detection failed");
    return NewProcessError(CODE_DEVICE_UPLOAD_PHOTO_FACE_NO_FOUND,
                           "image quality detection failed: " + inner->Text());
  }
  return QualityFailure(resp);
}

}  // namespace marlo
