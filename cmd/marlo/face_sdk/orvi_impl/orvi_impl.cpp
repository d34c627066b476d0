#include "face_sdk/orvi_impl/orvi_impl.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "face_sdk/SerializerHandlerWrapperC.h"
#include "face_sdk/error/process_error.h"
#include "face_sdk/orvi_impl/orvi_quality.h"
#include "face_sdk/orvi_impl/parse_arg.h"
#include "face_sdk/sdk/photo_check.h"
#include "utils/files/files.h"
#include "utils/log/logger.h"

namespace marlo {
namespace {

const char kOrviLibraryPath[] = "/usr/lib/libOrvi_Sample_Serialize.so";
const char kOrviDataDirectory[] = "orvi_sdk";

// Only the service process, which hosts the adapter, works in the data
// directory, and face data must not be writable by other users.
constexpr mode_t kOrviDataDirectoryMode = 0700;

// The adapter's text for one of its codes; empty when it has none.
std::string AdapterErrorText(int code) {
  char buffer[ORVI_ERROR_MSG_BUFFER_SIZE] = {};
  GetSerializerErrorMsg_orvi_wrapper(code, buffer);
  // Bounded even if the adapter fills the whole buffer without a terminator.
  return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

std::string ToLower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Adapter texts that speak of the vendor SDK itself mean it is not usable.
Error QualityNotRunError(const std::string& adapter_text) {
  if (ToLower(adapter_text).find("orvi") != std::string::npos) {
    return NewProcessError(CODE_DEVICE_UPLOAD_PHOTO_FACE_NO_FOUND, "The sdk is not initialized.");
  }
  return NewProcessError(CODE_DEVICE_UPLOAD_PHOTO_FACE_NO_FOUND, adapter_text);
}

Error HandlerNotInitialized() {
  return NewProcessError(CODE_DEVICE_FACEID_SDK_NOT_INITIALIZED, "handler is not initialized");
}

}  // namespace

OrviImpl::OrviImpl() : l_("OrviImpl", stdout) {}

Error OrviImpl::LoadLib() {
  if (FileNotExist(kOrviLibraryPath)) {
    return NewError("failed to find Orvi library in any of the expected paths");
  }
  switch (load_orvi_library(kOrviLibraryPath)) {
    case 0:
      break;
    case -2:
      return NewError(std::string("failed to load symbols from library: ") + kOrviLibraryPath);
    case -1:
      return NewError(std::string("failed to load library: ") + kOrviLibraryPath);
    default:
      return NewError(std::string("unknown error loading library: ") + kOrviLibraryPath);
  }
  void* created = NewSerializer_orvi_wrapper();
  if (created == nullptr) return NewError("failed to create serializer handler");
  handler_ = created;
  lib_path_ = kOrviLibraryPath;
  return nullptr;
}

Error OrviImpl::Initialize(const std::string&) {
  std::lock_guard<std::mutex> lock(mx_);
  if (Error error = LoadLib()) return WrapError("load library failed", error);
  std::string work_dir;
  if (Error error = GetWorkingDirectory(&work_dir)) {
    // As after a refused initialisation: this engine is not kept.
    DropSerializer_orvi_wrapper(handler_);
    handler_ = nullptr;
    return WrapError("get working directory failed", error);
  }
  ParseArg arg;
  arg.OrviDataPath = JoinPath(work_dir, kOrviDataDirectory);
  FileMakeSureDirExits(arg.OrviDataPath, kOrviDataDirectoryMode);
  OrviParseArg c_arg = arg.ToC();
  int result = InitializeSerializer_orvi_wrapper(handler_, &c_arg);
  if (result != 0) {
    std::string text = AdapterErrorText(result);
    // The engine is not kept, so its handle would never be used again.
    DropSerializer_orvi_wrapper(handler_);
    handler_ = nullptr;
    return WrapError("initialize sdk failed", NewError(text));
  }
  return nullptr;
}

Error OrviImpl::FetchFaceFeature(const std::string& image_path, const std::string& output_path) {
  if (handler_ == nullptr) return HandlerNotInitialized();
  // A photo too large to decode fails as one the adapter cannot read.
  if (Error refused = CheckPhotoSize(image_path)) {
    return WrapError("fetch face feature failed", refused);
  }
  int result =
      FetchFaceFeature_orvi_wrapper(handler_, image_path.c_str(), output_path.c_str(), false);
  if (result != 0)
    return WrapError("fetch face feature failed", NewError(AdapterErrorText(result)));
  return nullptr;
}

Error OrviImpl::ImageQualityDetection(const std::string& image_path) {
  if (handler_ == nullptr) return HandlerNotInitialized();
  if (Error refused = CheckPhotoSize(image_path)) {
    l_.Log("photo not handed to the adapter: " + refused->Text() +
           " for image: " + LoggedPath(image_path));
    return NewProcessError(CODE_DEVICE_UPLOAD_PHOTO_FACE_NO_FOUND, refused->Text());
  }
  OrviQualityCheckResp resp{};
  int result = ImageQualityDetection_orvi_wrapper(handler_, image_path.c_str(), &resp);
  if (result != 0) {
    std::string text = AdapterErrorText(result);
    l_.Log("invoke ImageQualityDetectionByConsoleSDK failed: " + text +
           " for image: " + LoggedPath(image_path));
    return QualityNotRunError(text);
  }
  l_.Log("ImageQualityDetectionByConsoleSDK response: " + DescribeQualityResponse(resp) +
         " for image: " + LoggedPath(image_path));
  return CheckQualityResponse(resp);
}

void OrviImpl::UnloadLibrary() {
  std::lock_guard<std::mutex> lock(mx_);
  if (handler_ != nullptr) DropSerializer_orvi_wrapper(handler_);
  handler_ = nullptr;
  unload_orvi_library();
}

}  // namespace marlo
