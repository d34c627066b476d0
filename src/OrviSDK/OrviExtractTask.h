// One extraction request on a camera frame: its parts, their per-face results, and whether it
// has been delivered.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OrviSDK/FR_VideoFrame.h"
#include "OrviVideoSample.h"
#include "ondra/api/hvf_records.h"

// The constructor fixes the wanted parts and the faces, and copies the frame information. Each
// part then ends through SetResult or SetResultError, in whatever order they arrive, and
// IsCompleted tells whether a set of parts is still awaited. The done flag is separate: completing
// the parts does not set it, only SetDone does. The class takes no lock itself.
class OrviExtractTask {
 public:
  OrviExtractTask(uint32_t featureOptions, uint32_t targetOptions, uint64_t cameraId,
                  bool advanced, const std::vector<HVF::FaceBox>& boxes,
                  const std::vector<HVF::FaceMaskOcclusion>& occlusions,
                  std::shared_ptr<OrviVideoSample> sample);

  uint32_t GetFeatureOptions() const { return m_featureOptions; }
  uint32_t GetTargetOptions() const { return m_targetOptions; }
  uint32_t GetCurrentOptions() const { return m_doneOptions; }
  uint64_t GetCameraId() const { return m_cameraId; }
  // The copy made at construction, so it stays readable after ReleaseSample.
  const FR_VideoFrameInfo& GetFrameInfo() const { return m_frameInfo; }
  const std::shared_ptr<OrviVideoSample>& GetSample() const { return m_sample; }
  // Fixed by the boxes given at construction; SetResult measures every delivery against it.
  uint32_t GetFaceCount() const { return static_cast<uint32_t>(m_faceBoxes.size()); }
  const std::vector<HVF::FaceBox>& GetFaceBoxs() const { return m_faceBoxes; }
  const std::vector<HVF::FaceMaskOcclusion>& GetMaskOcclusions() const {
    return m_maskOcclusions;
  }
  // Empty until a matching delivery with bit 0x8 arrives, then one entry per face in the order of
  // the boxes.
  const std::vector<HVF::HVFFeatureVector>& GetFaceIdAttributes() const { return m_idFeatures; }
  const std::vector<HVF::HVFFeatureVector>& GetFaceMaskIdAttributes() const {
    return m_maskIdFeatures;
  }
  const std::vector<HVF::FaceAgeGenderEmotion>& GetFaceAttributes() const {
    return m_ageGenderEmotions;
  }
  const std::vector<HVF::HVFPose>& GetFacePoses() const { return m_poses; }
  bool IsAdvancedExtraction() const { return m_advanced; }
  bool IsDone() const { return m_done; }

  bool IsCompleted(uint32_t mask) const;
  // Failed bits end the wait in IsCompleted but do not show in GetCurrentOptions.
  void SetResultError(uint32_t bits) { m_errorOptions |= bits; }
  void SetDone() { m_done = true; }
  // Drops only this task's reference; the frame lives on while others hold it. GetSample returns a
  // null pointer afterwards.
  void ReleaseSample() { m_sample.reset(); }
  // Stores one part's per-face results; false (the part still counts as done) when their
  // number is not the task's face count.
  bool SetResult(uint32_t bits, const HVF::HVFFaceAttr* results, uint32_t count);
  // An empty vector is accepted when the task has no faces.
  bool SetResult(uint32_t bits, const std::vector<HVF::HVFFaceAttr>& results) {
    return SetResult(bits, results.data(), static_cast<uint32_t>(results.size()));
  }

 private:
  uint64_t m_cameraId;
  uint32_t m_featureOptions;
  uint32_t m_targetOptions;
  uint32_t m_doneOptions = 0;
  uint32_t m_errorOptions = 0;
  bool m_advanced;
  FR_VideoFrameInfo m_frameInfo{};
  std::shared_ptr<OrviVideoSample> m_sample;
  std::vector<HVF::FaceBox> m_faceBoxes;
  std::vector<HVF::FaceMaskOcclusion> m_maskOcclusions;
  std::vector<HVF::HVFFeatureVector> m_idFeatures;
  std::vector<HVF::HVFFeatureVector> m_maskIdFeatures;
  std::vector<HVF::FaceAgeGenderEmotion> m_ageGenderEmotions;
  std::vector<HVF::HVFPose> m_poses;
  bool m_done = false;
};
