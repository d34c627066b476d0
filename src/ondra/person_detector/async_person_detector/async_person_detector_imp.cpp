#include "ondra/person_detector/async_person_detector/async_person_detector_imp.h"

#include "hv_utility/logging/log_message.h"

namespace HVF {

bool AsyncPersonDetectorImp::Initialize(const HVFPersonDetectorConfig* /*config*/,
                                        const char* /*model_dir*/,
                                        PersonDetectorCallback* /*callback*/) {
  Finalize();
  HV_LOG(ERROR) << "person detection is not available in this build";
  return false;
}

bool AsyncPersonDetectorImp::Finalize() { return true; }

bool AsyncPersonDetectorImp::EnqueueFrame(Frame* /*frame*/) {
  HV_LOG(ERROR) << "non-inited";
  return false;
}

}  // namespace HVF
