#include "ondra/object_tracker/object_tracker_imp.h"

#include "hv_utility/logging/log_message.h"

namespace HVF {

bool ObjectTrackerImp::Initialize(const HVFObjectTrackerConfig* /*config*/, const void* /*unused*/,
                                  ObjectTrackerCallback* /*callback*/) {
  Finalize();
  HV_LOG(ERROR) << "object tracking is not available in this build";
  return false;
}

bool ObjectTrackerImp::Finalize() { return true; }

bool ObjectTrackerImp::EnqueueFrame(Frame* /*frame*/, uint32_t /*stream_id*/,
                                    int64_t /*caller_value*/, const ObjectBox* /*boxes*/,
                                    uint32_t /*count*/) {
  HV_LOG(ERROR) << "non-inited";
  return false;
}

}  // namespace HVF
