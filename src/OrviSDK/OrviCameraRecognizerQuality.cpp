// The face quality check between extraction stages, as far as the deliveries need it.
#include "OrviCameraRecognizer.h"

// No check is started: 1 tells the caller to carry on with its further extraction.
int32_t OrviCameraRecognizer::HandleFaceQualityCheck(
    uint64_t, const std::shared_ptr<OrviVideoSample>&, const FR_VideoFrameAllocateInfo&, bool,
    bool, const std::vector<FR_Rectangle>&, uint32_t, uint32_t, const std::vector<HVF::FaceBox>&,
    const std::vector<HVF::FaceMaskOcclusion>&, const std::vector<HVF::HVFFeatureVector>&,
    const std::vector<HVF::HVFFeatureVector>&, const std::vector<HVF::FaceAgeGenderEmotion>&,
    const std::vector<HVF::HVFPose>&, bool, int32_t, const uint8_t*, int32_t, int32_t) {
  return 1;
}
