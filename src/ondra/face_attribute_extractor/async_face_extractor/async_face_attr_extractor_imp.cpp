#include "ondra/face_attribute_extractor/async_face_extractor/async_face_attr_extractor_imp.h"

#include "hv_utility/logging/log_message.h"

namespace HVF {

bool AsyncFaceAttrExtractorImp::Initialize(FaceAttrType /*type*/,
                                           const HVFFaceAttrConfig* /*config*/,
                                           const char* /*model_dir*/,
                                           FaceAttrExtractorCallback* /*callback*/,
                                           FaceAttrParameter* /*parameter*/) {
  Finalize();
  HV_LOG(ERROR) << "face attribute extraction is not available in this build";
  return false;
}

bool AsyncFaceAttrExtractorImp::Finalize() { return true; }

bool AsyncFaceAttrExtractorImp::EnqueueFaces(Frame* /*frame*/, const FaceBox* /*boxes*/,
                                             uint32_t /*count*/) {
  HV_LOG(ERROR) << "non-inited";
  return false;
}

bool AsyncFaceAttrExtractorImp::SetExecutionTriggerSize(uint32_t /*size*/) {
  HV_LOG(ERROR) << "non-inited";
  return false;
}

uint32_t AsyncFaceAttrExtractorImp::GetBatchSize() { return kInitialBatchSize; }

}  // namespace HVF
