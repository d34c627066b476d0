#include "face_sdk/orvi_impl/orvi_factory.h"

#include "face_sdk/orvi_impl/orvi_impl.h"

namespace marlo {

// The configuration text is not used; making the engine object cannot fail.
Error OrviFactory::CreateFaceSDK(const std::string&, std::shared_ptr<FaceSDK>* sdk) {
  *sdk = std::make_shared<OrviImpl>();
  return nullptr;
}

}  // namespace marlo
