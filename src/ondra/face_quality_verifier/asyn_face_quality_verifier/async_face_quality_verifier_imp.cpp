#include "ondra/face_quality_verifier/asyn_face_quality_verifier/async_face_quality_verifier_imp.h"

#include "hv_utility/logging/log_message.h"

namespace HVF {

bool AsyncFaceQualityVerifierImp::Initialize(const HVFFaceQualityConfig* /*config*/,
                                             const char* /*model_dir*/,
                                             FaceQualityVerifierCallback* /*callback*/) {
  Finalize();
  HV_LOG(ERROR) << "face quality verification is not available in this build";
  return false;
}

bool AsyncFaceQualityVerifierImp::Finalize() { return true; }

bool AsyncFaceQualityVerifierImp::EnqueueFacesInfo(Frame* /*frame*/, const FaceBox* /*boxes*/,
                                                   const HVFFaceQualityCheckingConfig* /*checking*/,
                                                   uint32_t /*count*/) {
  HV_LOG(ERROR) << "non-inited";
  return false;
}

bool AsyncFaceQualityVerifierImp::SetExecutionTriggerSize(uint32_t /*size*/) {
  HV_LOG(ERROR) << "non-inited";
  return false;
}

uint32_t AsyncFaceQualityVerifierImp::GetBatchSize() { return kInitialBatchSize; }

}  // namespace HVF
