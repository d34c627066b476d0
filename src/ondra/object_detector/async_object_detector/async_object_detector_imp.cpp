#include "ondra/object_detector/async_object_detector/async_object_detector_imp.h"

#include "hv_utility/logging/log_message.h"

namespace HVF {

bool AsyncObjectDetectorImp::Initialize(const HVFObjectDetectorConfig* /*config*/,
                                        const char* /*model_dir*/,
                                        ObjectDetectorCallback* /*callback*/) {
  Finalize();
  HV_LOG(ERROR) << "object detection is not available in this build";
  return false;
}

bool AsyncObjectDetectorImp::Finalize() { return true; }

bool AsyncObjectDetectorImp::EnqueueFrame(Frame* /*frame*/) {
  HV_LOG(ERROR) << "non-inited";
  return false;
}

}  // namespace HVF
