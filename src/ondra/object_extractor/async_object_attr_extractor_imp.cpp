#include "ondra/object_extractor/async_object_attr_extractor_imp.h"

#include "hv_utility/logging/log_message.h"

namespace HVF {

bool AsyncObjectAttrExtractorImp::Initialize(int32_t /*type*/,
                                             const HVFObjectAttrConfig* /*config*/,
                                             const char* /*model_dir*/,
                                             ObjectAttrExtractorCallback* /*callback*/,
                                             char /*model_name*/[kModelNameSize]) {
  Finalize();
  HV_LOG(ERROR) << "object attribute extraction is not available in this build";
  return false;
}

bool AsyncObjectAttrExtractorImp::Finalize() { return true; }

bool AsyncObjectAttrExtractorImp::EnqueueObjects(Frame* /*frame*/, const ObjectBox* /*boxes*/,
                                                 uint32_t /*count*/) {
  HV_LOG(ERROR) << "non-inited";
  return false;
}

bool AsyncObjectAttrExtractorImp::SetExecutionTriggerSize(uint32_t /*size*/) {
  HV_LOG(ERROR) << "non-inited";
  return false;
}

uint32_t AsyncObjectAttrExtractorImp::GetBatchSize() { return kInitialBatchSize; }

}  // namespace HVF
