// Engine 1: the in-house face library, loaded at run time through the C
// binding and driven through one library handle.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "face_sdk/sdk/face_sdk.h"
#include "image_header/photo_snapshot.h"

namespace marlo {

// Where the engine finds its library and models. The defaults are the
// device's install locations; tests point them elsewhere.
struct FaceInhouseLocations {
  // Tried in order; the first file that exists is loaded.
  std::vector<std::string> library_paths = {"/usr/lib/libqoral_face_sdk.so",
                                            "/usr/local/lib/libqoral_face_sdk.so"};
  std::string model_dir = "/usr/lib/qoral_face_model";
};

class FaceInhouseImpl : public FaceSDK {
 public:
  explicit FaceInhouseImpl(FaceInhouseLocations locations = {});
  // Handles are never dropped: the library may still be working on one when
  // the process ends, and the process exit releases everything.
  ~FaceInhouseImpl() override = default;

  Error FetchFaceFeature(const std::string& image_path, const std::string& output_path) override;
  Error ImageQualityDetection(const std::string& image_path) override;
  Error Initialize(const std::string& config) override;

  const std::string& library_path() const { return libPath; }
  const std::string& log_path() const { return logPath; }

 private:
  Error loadLib();
  void initSDK();
  std::optional<image_header::PhotoSnapshot> CheckedPhoto(const std::string& image_path);

  FaceInhouseLocations locations_;
  void* handler = nullptr;
  std::string libPath;
  std::mutex mx;
  std::string logPath;
};

}  // namespace marlo
