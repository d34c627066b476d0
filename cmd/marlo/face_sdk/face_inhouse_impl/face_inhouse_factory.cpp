#include "face_sdk/face_inhouse_impl/face_inhouse_factory.h"

namespace marlo {

// The binding of the in-house library is not part of this build yet, so the
// engine cannot be created; the client is told so plainly.
Error FaceInhouseFactory::CreateFaceSDK(const std::string&, std::shared_ptr<FaceSDK>*) {
  return NewError("in-house engine binding is not available in this build");
}

}  // namespace marlo
