#include "face_sdk/sdk/serialized_face_sdk.h"

namespace marlo {

Error SerializedFaceSDK::FetchFaceFeature(const std::string& image_path,
                                          const std::string& output_path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return engine_->FetchFaceFeature(image_path, output_path);
}

Error SerializedFaceSDK::ImageQualityDetection(const std::string& image_path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return engine_->ImageQualityDetection(image_path);
}

Error SerializedFaceSDK::Initialize(const std::string& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  return engine_->Initialize(config);
}

}  // namespace marlo
