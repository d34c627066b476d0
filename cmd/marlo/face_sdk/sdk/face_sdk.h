// The face-engine interface of the service and the factory that makes
// engines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "utils/error/error.h"

namespace marlo {

constexpr int64_t FaceSDKInhouse = 1;
constexpr int64_t FaceSDKOrvi = 2;

class FaceSDK {
 public:
  virtual ~FaceSDK() = default;
  // On success the engine has written a template file at `output_path`.
  virtual Error FetchFaceFeature(const std::string& image_path, const std::string& output_path) = 0;
  // Success means the photo passed every check.
  virtual Error ImageQualityDetection(const std::string& image_path) = 0;
  // Loads and prepares the engine.
  virtual Error Initialize(const std::string& config) = 0;
};

class FaceSDKFactory {
 public:
  virtual ~FaceSDKFactory() = default;
  virtual Error CreateFaceSDK(const std::string& config, std::shared_ptr<FaceSDK>* sdk) = 0;
};

// The name of an engine number in messages: "inhouse", "orvi", "unknown(N)".
std::string SdkTypeName(int64_t number);

}  // namespace marlo
