// One camera frame handed to the face detector or tracker, until its faces are delivered.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OrviVideoSample.h"
#include "ondra/api/hvf_records.h"

class OrviDetectTask {
 public:
  OrviDetectTask(uint32_t featureOptions, uint32_t targetOptions, uint64_t cameraId,
                 std::shared_ptr<OrviVideoSample> sample);

  uint32_t GetFeatureOptions() const { return m_featureOptions; }
  uint32_t GetTargetOptions() const { return m_targetOptions; }
  uint32_t GetCurrentOptions() const { return m_doneOptions; }
  uint64_t GetCameraId() const { return m_cameraId; }
  const std::shared_ptr<OrviVideoSample>& GetSample() const { return m_sample; }
  const std::vector<HVF::FaceBox>& GetFaceBoxs() const { return m_faceBoxes; }
  const std::vector<HVF::FaceMaskOcclusion>& GetMaskOcclusions() const {
    return m_maskOcclusions;
  }
  bool IsDone() const { return m_done; }

  // True when no bit of mask is still awaited (done and failed bits both count).
  bool IsCompleted(uint32_t mask) const;
  void SetResult(const std::vector<HVF::FaceBox>& boxes);
  void SetResult(const std::vector<HVF::FaceMaskOcclusion>& occlusions);
  void SetResultError(uint32_t bits) { m_errorOptions |= bits; }
  void SetDone() { m_done = true; }

 private:
  uint32_t m_featureOptions;
  uint32_t m_targetOptions;
  uint32_t m_doneOptions = 0;
  uint32_t m_errorOptions = 0;
  uint64_t m_cameraId;
  std::shared_ptr<OrviVideoSample> m_sample;
  std::vector<HVF::FaceBox> m_faceBoxes;
  std::vector<HVF::FaceMaskOcclusion> m_maskOcclusions;
  bool m_done = false;
};
