/*
 * Forwards the detector's confidence map, ignoring the sensitivity argument, and gives an empty
 * map when there is no detector.
 */
#include "face_recognition_sdk.h"

namespace qoral {
namespace kovis {

FaceRecognitionSDK::FaceRecognitionSDK() = default;

FaceRecognitionSDK::~FaceRecognitionSDK() = default;

ZelObjectConfMap FaceRecognitionSDK::GetMultiLabelConf(uint8_t /*sensitivity*/) {
  if (!faceDetector) return {};
  return faceDetector->GetMultiLabelConf(0);
}

}  // namespace kovis
}  // namespace qoral
