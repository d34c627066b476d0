// The faces of one camera frame that a caller asked to receive as images: one entry per face in
// every list. Immutable once made; it keeps its frame alive until the last reference goes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OrviVideoSample.h"
#include "ondra/api/hvf_records.h"

class OrviFaceImageExtractTask {
 public:
  // A type other than 0 leaves that face's image empty.
  OrviFaceImageExtractTask(uint64_t cameraId, std::shared_ptr<OrviVideoSample> sample,
                           std::vector<HVF::FaceBox> faceBoxes, std::vector<HVF::CropRect> rects,
                           std::vector<float> scalingFactors, std::vector<int32_t> imageTypes);

  uint64_t GetCameraId() const { return m_cameraId; }
  const std::shared_ptr<OrviVideoSample>& GetSample() const { return m_sample; }
  const std::vector<HVF::FaceBox>& GetFaceBoxs() const { return m_faceBoxes; }
  const std::vector<HVF::CropRect>& GetExtractFaceImageRects() const { return m_rects; }
  const std::vector<float>& GetExtractFaceImageScalingFactors() const { return m_scalingFactors; }
  const std::vector<int32_t>& GetExtractFaceImageTypes() const { return m_imageTypes; }

 private:
  const uint64_t m_cameraId;
  const std::shared_ptr<OrviVideoSample> m_sample;
  const std::vector<HVF::FaceBox> m_faceBoxes;
  const std::vector<HVF::CropRect> m_rects;
  const std::vector<float> m_scalingFactors;
  const std::vector<int32_t> m_imageTypes;
};
