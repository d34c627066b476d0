// A stand-in face engine driven by the photo file itself, registered through
// the factory table in place of the real libraries:
// - a feature is the photo's bytes, written as the template file;
// - a photo whose text starts with "code:N:" fails the quality check with
//   code N and the rest of the text as message;
// - a photo whose text is "env:NAME" fails the quality check with code 2 and
//   the value of the environment variable NAME as message;
// - a photo that cannot be read fails both procedures as the in-house
//   library does.
#pragma once

#include <atomic>
#include <memory>

#include "face_sdk/sdk/face_sdk.h"

namespace marlo_test {

class FileFaceSDK : public marlo::FaceSDK {
 public:
  marlo::Error FetchFaceFeature(const std::string& image_path,
                                const std::string& output_path) override;
  marlo::Error ImageQualityDetection(const std::string& image_path) override;
  marlo::Error Initialize(const std::string& config) override;

  // Calls that found another call of this engine still running: the service
  // must let one call at a time into an engine.
  int overlapping_calls() const { return overlapping_calls_.load(); }

 private:
  class CallGuard;
  std::atomic<int> running_{0};
  std::atomic<int> overlapping_calls_{0};
};

class FileFaceSDKFactory : public marlo::FaceSDKFactory {
 public:
  marlo::Error CreateFaceSDK(const std::string& config,
                             std::shared_ptr<marlo::FaceSDK>* sdk) override;
};

// Registers FileFaceSDK for engines 1 and 2 in the process registry.
void RegisterFileFaceSDKs();

}  // namespace marlo_test
