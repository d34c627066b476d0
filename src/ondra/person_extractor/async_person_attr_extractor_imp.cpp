#include "ondra/person_extractor/async_person_attr_extractor_imp.h"

#include "hv_utility/logging/log_message.h"

namespace HVF {

bool AsyncPersonAttrExtractorImp::Initialize(int32_t /*type*/,
                                             const HVFPersonAttrConfig* /*config*/,
                                             const char* /*model_dir*/,
                                             PersonAttrExtractorCallback* /*callback*/,
                                             PersonAttrParameter* /*parameter*/) {
  Finalize();
  HV_LOG(ERROR) << "person attribute extraction is not available in this build";
  return false;
}

bool AsyncPersonAttrExtractorImp::Finalize() { return true; }

bool AsyncPersonAttrExtractorImp::EnqueuePersons(Frame* /*frame*/, const PersonBox* /*boxes*/,
                                                 uint32_t /*count*/) {
  HV_LOG(ERROR) << "non-inited";
  return false;
}

bool AsyncPersonAttrExtractorImp::SetExecutionTriggerSize(uint32_t /*size*/) {
  HV_LOG(ERROR) << "non-inited";
  return false;
}

uint32_t AsyncPersonAttrExtractorImp::GetBatchSize() { return kInitialBatchSize; }

}  // namespace HVF
