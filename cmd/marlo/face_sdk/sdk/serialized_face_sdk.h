// Lets one call at a time into an engine: the face libraries are not safe
// for concurrent calls on one handle.
#pragma once

#include <memory>
#include <mutex>

#include "face_sdk/sdk/face_sdk.h"

namespace marlo {

class SerializedFaceSDK : public FaceSDK {
 public:
  explicit SerializedFaceSDK(std::shared_ptr<FaceSDK> engine) : engine_(std::move(engine)) {}

  Error FetchFaceFeature(const std::string& image_path, const std::string& output_path) override;
  Error ImageQualityDetection(const std::string& image_path) override;
  Error Initialize(const std::string& config) override;

 private:
  std::shared_ptr<FaceSDK> engine_;
  std::mutex mutex_;
};

}  // namespace marlo
