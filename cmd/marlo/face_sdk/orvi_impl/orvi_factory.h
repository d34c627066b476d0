// Factory of engine 2, the vendor face SDK behind its adapter library.
#pragma once

#include "face_sdk/sdk/face_sdk.h"

namespace marlo {

class OrviFactory : public FaceSDKFactory {
 public:
  Error CreateFaceSDK(const std::string& config, std::shared_ptr<FaceSDK>* sdk) override;
};

}  // namespace marlo
