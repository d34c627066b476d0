/*
 * Hands out a fresh, uninitialised FaceInhouseImpl built from the factory's stored locations.
 */
#include "face_sdk/face_inhouse_impl/face_inhouse_factory.h"

namespace marlo {

Error FaceInhouseFactory::CreateFaceSDK(const std::string&, std::shared_ptr<FaceSDK>* sdk) {
  *sdk = std::make_shared<FaceInhouseImpl>(locations_);
  return nullptr;
}

}  // namespace marlo
