#include "ondra/face_detector/async_face_detector/async_face_detector_imp.h"

#include "hv_utility/logging/log_message.h"

namespace HVF {

bool AsyncFaceDetectorImp::Initialize(const HVFDetectorConfig* /*config*/,
                                      const char* /*model_dir*/,
                                      FaceDetectorCallback* /*callback*/) {
  Finalize();
  HV_LOG(ERROR) << "face detection is not available in this build";
  return false;
}

bool AsyncFaceDetectorImp::Finalize() { return true; }

bool AsyncFaceDetectorImp::EnqueueFrame(Frame* /*frame*/) {
  HV_LOG(ERROR) << "non-inited";
  return false;
}

bool AsyncFaceDetectorImp::SetExecutionTriggerSize(uint32_t /*size*/) {
  HV_LOG(ERROR) << "non-inited";
  return false;
}

uint32_t AsyncFaceDetectorImp::GetBatchSize() { return kInitialBatchSize; }

}  // namespace HVF
