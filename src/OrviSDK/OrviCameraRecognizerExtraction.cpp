// Extraction requests of camera frames. Only the entry the quality check hands its request to is
// here so far; until the extraction stage is in place such a request is not carried out.
#include "OrviCameraRecognizer.h"

bool OrviCameraRecognizer::HandleExtractionTasks(
    uint64_t /*cameraId*/, const std::shared_ptr<OrviVideoSample>& /*sample*/,
    const FR_VideoFrameAllocateInfo& /*info*/, int32_t /*requestOptions*/,
    int32_t /*taskOptions*/, const uint8_t* /*faceSelection*/, bool /*advanced*/,
    const std::vector<HVF::FaceBox>& /*boxes*/,
    const std::vector<HVF::FaceMaskOcclusion>& /*occlusions*/,
    const std::vector<HVF::HVFFeatureVector>& /*features*/, bool /*extractImage*/,
    const FR_Rectangle& /*imageRect*/, float /*imageScale*/, int32_t /*imageMemoryType*/,
    bool /*extractFaceImages*/, const std::vector<FR_Rectangle>& /*faceImageRects*/,
    const std::vector<float>& /*faceImageScales*/,
    const std::vector<int32_t>& /*faceImageMemoryTypes*/) {
  return false;
}
