/*
 * Stores one region request and shares ownership of its frame.
 */
#include "OrviImageExtractTask.h"

#include <utility>

// Only the sample is moved, which saves a reference count change; the others are plain copies.
OrviImageExtractTask::OrviImageExtractTask(uint64_t cameraId,
                                           std::shared_ptr<OrviVideoSample> sample,
                                           const HVF::CropRect& rect, float scalingFactor,
                                           int32_t imageType)
    : m_cameraId(cameraId),
      m_sample(std::move(sample)),
      m_rect(rect),
      m_scalingFactor(scalingFactor),
      m_imageType(imageType) {}
