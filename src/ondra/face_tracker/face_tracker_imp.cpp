#include "ondra/face_tracker/face_tracker_imp.h"

#include "hv_utility/logging/log_message.h"

namespace HVF {

bool FaceTrackerImp::Initialize(const HVFTrackerConfig* /*config*/, const char* /*model_dir*/,
                                FaceTrackerCallback* /*callback*/,
                                FaceAttrParameter* /*parameter*/) {
  Finalize();
  HV_LOG(ERROR) << "face tracking is not available in this build";
  return false;
}

bool FaceTrackerImp::Finalize() { return true; }

bool FaceTrackerImp::AddCamera(uint64_t /*camera_id*/) {
  HV_LOG(ERROR) << "non-inited";
  return false;
}

bool FaceTrackerImp::EnqueueFrame(Frame* /*frame*/, uint64_t /*camera_id*/,
                                  int64_t /*frame_time*/) {
  HV_LOG(ERROR) << "non-inited";
  return false;
}

}  // namespace HVF
