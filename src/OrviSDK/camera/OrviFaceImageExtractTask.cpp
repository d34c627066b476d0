/*
 * Takes over the frame and the per-face lists of an image request; the members are const, so they
 * stay as built.
 */
#include "OrviFaceImageExtractTask.h"

#include <utility>

// The lists come by value and are moved on, so temporaries cost no copy. Their lengths must match
// the faces.
OrviFaceImageExtractTask::OrviFaceImageExtractTask(uint64_t cameraId,
                                                   std::shared_ptr<OrviVideoSample> sample,
                                                   std::vector<HVF::FaceBox> faceBoxes,
                                                   std::vector<HVF::CropRect> rects,
                                                   std::vector<float> scalingFactors,
                                                   std::vector<int32_t> imageTypes)
    : m_cameraId(cameraId),
      m_sample(std::move(sample)),
      m_faceBoxes(std::move(faceBoxes)),
      m_rects(std::move(rects)),
      m_scalingFactors(std::move(scalingFactors)),
      m_imageTypes(std::move(imageTypes)) {}
