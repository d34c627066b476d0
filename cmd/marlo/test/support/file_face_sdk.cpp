/*
 * Backs a face engine with plain file reads: the photo's content decides whether a call succeeds
 * and which code and text it returns. Both procedures first open a CallGuard, which counts in the
 * engine's atomics, so overlapping calls are detected but not held back. The factory makes a new
 * engine for each request, and registration puts a factory under both engine keys.
 */
#include "test/support/file_face_sdk.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "face_sdk/error/process_error.h"
#include "face_sdk/sdk/face_sdk_repo.h"
#include "utils/files/files.h"

namespace marlo_test {

using marlo::Error;

class FileFaceSDK::CallGuard {
 public:
  explicit CallGuard(FileFaceSDK& sdk) : sdk_(sdk) {
    // fetch_add returns the count before this call, so anything but 0 means that another call is
    // still inside.
    if (sdk_.running_.fetch_add(1) != 0) {
      sdk_.overlapping_calls_.fetch_add(1);
      // In a service process nobody can ask; make the fault loud.
      std::fputs("FileFaceSDK: overlapping calls\n", stderr);
    }
  }
  ~CallGuard() { sdk_.running_.fetch_sub(1); }

 private:
  FileFaceSDK& sdk_;
};

Error FileFaceSDK::FetchFaceFeature(const std::string& image_path, const std::string& output_path) {
  CallGuard guard(*this);
  std::string photo;
  // ReadWholeFile returns an error or null, so this branch is the failed read.
  if (marlo::ReadWholeFile(image_path, &photo)) {
    return marlo::WrapError("fetch face feature failed",
                            marlo::NewError("failed to extract face feature"));
  }
  std::ofstream(output_path, std::ios::binary) << photo;
  return nullptr;
}

Error FileFaceSDK::ImageQualityDetection(const std::string& image_path) {
  CallGuard guard(*this);
  std::string photo;
  if (marlo::ReadWholeFile(image_path, &photo)) {
    return marlo::NewProcessError(2,
                                  "image quality detection failed: image quality detection failed");
  }
  if (photo.rfind("env:", 0) == 0) {
    const char* value = std::getenv(photo.substr(4).c_str());
    return marlo::NewProcessError(2, value == nullptr ? "(unset)" : value);
  }
  if (photo.rfind("code:", 0) != 0) return nullptr;
  // The search starts just past "code:". In "code:7:bad:x" it finds index 6, giving code 7 and the
  // message "bad:x". In "code:7" it finds nothing, substr stops at the end of the text, and the
  // message is empty.
  size_t colon = photo.find(':', 5);
  int code = std::atoi(photo.substr(5, colon - 5).c_str());
  return marlo::NewProcessError(code, colon == std::string::npos ? "" : photo.substr(colon + 1));
}

Error FileFaceSDK::Initialize(const std::string&) { return nullptr; }

Error FileFaceSDKFactory::CreateFaceSDK(const std::string&, std::shared_ptr<marlo::FaceSDK>* sdk) {
  *sdk = std::make_shared<FileFaceSDK>();
  return nullptr;
}

void RegisterFileFaceSDKs() {
  marlo::Repo().RegisterFaceSDKFactory(marlo::FaceSDKInhouse,
                                       std::make_shared<FileFaceSDKFactory>());
  marlo::Repo().RegisterFaceSDKFactory(marlo::FaceSDKOrvi, std::make_shared<FileFaceSDKFactory>());
}

}  // namespace marlo_test
