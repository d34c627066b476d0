// One extraction request on a camera frame: the faces it covers and, per part (identity, pose,
// attributes and their masked-face twins), what the engine extractors gave back. The parts state
// is guarded by the recognizer's extraction lock, not by the task.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OrviSDK/FR_VideoFrame.h"
#include "ondra/api/hvf_records.h"

class OrviVideoSample;

class OrviExtractTask {
 public:
  enum PartBits : uint32_t {
    kIdentity = 0x8,
    kEmotion = 0x10,
    kAge = 0x20,
    kGender = 0x40,
    kAttributes = 0x70,
    kPose = 0x80,
    kMaskIdentity = 0x100,
    kMaskPose = 0x200,
    kMaskAge = 0x400,
    kMaskGender = 0x800,
    kMaskEmotion = 0x1000,
    kMaskAttributes = 0x1c00,
  };

  OrviExtractTask(uint32_t featureOptions, uint32_t targetOptions, uint64_t cameraId,
                  bool advanced, const std::vector<HVF::FaceBox>& boxes,
                  const std::vector<HVF::FaceMaskOcclusion>& occlusions,
                  std::shared_ptr<OrviVideoSample> sample);

  uint32_t GetFeatureOptions() const { return m_featureOptions; }
  uint32_t GetTargetOptions() const { return m_targetOptions; }
  uint32_t GetCurrentOptions() const { return m_doneOptions; }
  uint32_t GetErrorOptions() const { return m_errorOptions; }
  uint64_t GetCameraId() const { return m_cameraId; }
  const FR_VideoFrameInfo& GetFrameInfo() const { return m_frameInfo; }
  const std::shared_ptr<OrviVideoSample>& GetSample() const { return m_sample; }
  uint32_t GetFaceCount() const { return static_cast<uint32_t>(m_faceBoxes.size()); }
  const std::vector<HVF::FaceBox>& GetFaceBoxs() const { return m_faceBoxes; }
  const std::vector<HVF::FaceMaskOcclusion>& GetMaskOcclusions() const {
    return m_maskOcclusions;
  }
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
  void SetResultError(uint32_t bits) { m_errorOptions |= bits; }
  // Marks parts done that store nothing; `posesToFaceCount` gives every face a zero pose.
  void SetResultDone(uint32_t bits, bool posesToFaceCount = false);
  void SetDone() { m_done = true; }
  void ReleaseSample() { m_sample.reset(); }

  // Stores a part from one engine record per face (the mask flag of each record's occlusion block
  // tells masked faces from plain ones). The bits count as done whatever the records; they are
  // stored only when there is one per face.
  bool SetResult(uint32_t bits, const HVF::HVFFaceAttr* results, uint32_t count);
  bool SetResult(uint32_t bits, const std::vector<HVF::HVFFaceAttr>& results);

 private:
  void StoreAgeGenderEmotion(uint32_t bits, const HVF::HVFFaceAttr* results, uint32_t count);
  void StorePoses(uint32_t bits, const HVF::HVFFaceAttr* results, uint32_t count);

  const uint32_t m_featureOptions;
  const uint32_t m_targetOptions;
  uint32_t m_doneOptions = 0;
  uint32_t m_errorOptions = 0;
  const uint64_t m_cameraId;
  const bool m_advanced;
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
