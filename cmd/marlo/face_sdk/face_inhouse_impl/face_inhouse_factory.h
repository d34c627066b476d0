// Factory of engine 1, the in-house face library.
#pragma once

#include "face_sdk/face_inhouse_impl/face_inhouse_impl.h"
#include "face_sdk/sdk/face_sdk.h"

namespace marlo {

class FaceInhouseFactory : public FaceSDKFactory {
 public:
  explicit FaceInhouseFactory(FaceInhouseLocations locations = {})
      : locations_(std::move(locations)) {}

  // The configuration text is not used; creation never fails.
  Error CreateFaceSDK(const std::string& config, std::shared_ptr<FaceSDK>* sdk) override;

 private:
  FaceInhouseLocations locations_;
};

}  // namespace marlo
