// Engine 2: the vendor face SDK, reached through its adapter library, which
// is loaded at run time from a fixed system path.
#pragma once

#include <mutex>
#include <string>

#include "face_sdk/sdk/face_sdk.h"
#include "utils/log/stream_logger.h"

namespace marlo {

class OrviImpl : public FaceSDK {
 public:
  OrviImpl();

  Error FetchFaceFeature(const std::string& image_path, const std::string& output_path) override;
  Error ImageQualityDetection(const std::string& image_path) override;
  // Loads the adapter, prepares its data directory under the working
  // directory, and creates and initialises an adapter handle. The
  // configuration text is not used.
  Error Initialize(const std::string& config) override;

  // Drops the adapter handle and closes the adapter.
  void UnloadLibrary();

 private:
  Error LoadLib();

  StreamLogger l_;
  void* handler_ = nullptr;
  std::string lib_path_;
  std::mutex mx_;
};

}  // namespace marlo
