#include "ondra/person_detector/person_tracker/person_tracker_imp.h"

#include "hv_utility/logging/log_message.h"

namespace HVF {

bool PersonTrackerImp::Initialize(const HVFPersonTrackerConfig* /*config*/,
                                  const char* /*model_dir*/, PersonTrackerCallback* /*callback*/) {
  Finalize();
  HV_LOG(ERROR) << "person tracking is not available in this build";
  return false;
}

bool PersonTrackerImp::Finalize() { return true; }

bool PersonTrackerImp::EnqueueFrame(Frame* /*frame*/, uint64_t /*camera_id*/,
                                    int64_t /*caller_value*/) {
  HV_LOG(ERROR) << "non-inited";
  return false;
}

}  // namespace HVF
