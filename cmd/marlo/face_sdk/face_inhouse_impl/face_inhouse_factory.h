// Factory of engine 1, the in-house face library.
#pragma once

#include "face_sdk/sdk/face_sdk.h"

namespace marlo {

class FaceInhouseFactory : public FaceSDKFactory {
 public:
  Error CreateFaceSDK(const std::string& config, std::shared_ptr<FaceSDK>* sdk) override;
};

}  // namespace marlo
