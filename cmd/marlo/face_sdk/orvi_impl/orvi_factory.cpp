#include "face_sdk/orvi_impl/orvi_factory.h"

namespace marlo {

// The binding of the vendor adapter is not part of this build yet.
Error OrviFactory::CreateFaceSDK(const std::string&, std::shared_ptr<FaceSDK>*) {
  return NewError("vendor engine binding is not available in this build");
}

}  // namespace marlo
