// One camera frame handed to the face detector or tracker, with what came back for it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ondra/api/hvf_records.h"

class OrviVideoSample;

// The bits and results are plain members without a lock, so threads that share a task must guard
// it themselves.
class OrviDetectTask {
 public:
  OrviDetectTask(uint32_t featureOptions, uint32_t targetOptions, uint64_t cameraId,
                 std::shared_ptr<OrviVideoSample> sample);

  uint32_t GetFeatureOptions() const { return m_featureOptions; }
  uint32_t GetTargetOptions() const { return m_targetOptions; }
  uint32_t GetCurrentOptions() const { return m_doneOptions; }
  uint32_t GetErrorOptions() const { return m_errorOptions; }
  uint64_t GetCameraId() const { return m_cameraId; }
  const std::shared_ptr<OrviVideoSample>& GetSample() const { return m_sample; }
  const std::vector<HVF::FaceBox>& GetFaceBoxs() const { return m_faceBoxes; }
  const std::vector<HVF::FaceMaskOcclusion>& GetMaskOcclusions() const {
    return m_maskOcclusions;
  }
  bool IsDone() const { return m_done; }

  // True when every bit of `mask` the task must complete has finished, well or not.
  bool IsCompleted(uint32_t mask) const;
  void SetResult(const std::vector<HVF::FaceBox>& boxes);
  void SetResult(const std::vector<HVF::FaceMaskOcclusion>& occlusions);
  void SetResultDone(uint32_t bits) { m_doneOptions |= bits; }
  // An error bit also counts as finished in IsCompleted, so a failed part does not hold up the
  // task.
  void SetResultError(uint32_t bits) { m_errorOptions |= bits; }
  // Separate from the bits: completing every target does not set it.
  void SetDone() { m_done = true; }

 private:
  const uint32_t m_featureOptions;
  const uint32_t m_targetOptions;
  uint32_t m_doneOptions = 0;
  uint32_t m_errorOptions = 0;
  const uint64_t m_cameraId;
  // Shared ownership keeps the sample alive for as long as the task exists.
  std::shared_ptr<OrviVideoSample> m_sample;
  // Empty both before a result and for a frame without faces; the done bits tell the two apart.
  std::vector<HVF::FaceBox> m_faceBoxes;
  std::vector<HVF::FaceMaskOcclusion> m_maskOcclusions;
  bool m_done = false;
};
