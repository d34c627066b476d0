// One region of one camera frame that a caller asked to receive as an image. Immutable once made;
// it keeps its frame alive until the last reference goes.
#pragma once

#include <cstdint>
#include <memory>

#include "OrviVideoSample.h"
#include "ondra/api/hvf_records.h"

class OrviImageExtractTask {
 public:
  // imageType 0: host memory, 1: GPU memory, anything else: no image.
  OrviImageExtractTask(uint64_t cameraId, std::shared_ptr<OrviVideoSample> sample,
                       const HVF::CropRect& rect, float scalingFactor, int32_t imageType);

  uint64_t GetCameraId() const { return m_cameraId; }
  const std::shared_ptr<OrviVideoSample>& GetSample() const { return m_sample; }
  const HVF::CropRect& GetExtractImageRect() const { return m_rect; }
  float GetExtractImageScalingFactor() const { return m_scalingFactor; }
  int32_t GetExtractImageType() const { return m_imageType; }

 private:
  const uint64_t m_cameraId;
  const std::shared_ptr<OrviVideoSample> m_sample;
  const HVF::CropRect m_rect;
  const float m_scalingFactor;
  const int32_t m_imageType;
};
