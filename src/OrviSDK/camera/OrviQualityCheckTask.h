// One quality check of the faces of one camera frame. Its parts (the verifier's checks, the
// quality level of plain faces, that of masked faces) run on different engine workers and finish
// in any order; the recognizer delivers the task once, when the last part has finished or failed.
// The recognizer's quality-task lock guards the parts state, the results and the done flag.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OrviSDK/FR_VideoFrame.h"
#include "OrviSDK/IOrviQualityDetector.h"
#include "OrviVideoSample.h"
#include "ondra/api/hvf_records.h"

class OrviQualityCheckTask {
 public:
  // Parts of a task beside the check bits: the quality level of plain and of masked faces.
  static constexpr uint32_t kQualityPart = 0x100;
  static constexpr uint32_t kMaskQualityPart = 0x200;

  // Every face has its result record (size 64, all zero) from here on.
  OrviQualityCheckTask(uint64_t cameraId, bool advancedExtraction, bool extractFaceImages,
                       std::vector<HVF::CropRect> faceImageRects,
                       std::shared_ptr<OrviVideoSample> sample, int32_t featureOptions,
                       int32_t extractOptions, std::vector<HVF::FaceBox> faceBoxes,
                       std::vector<HVF::FaceMaskOcclusion> maskOcclusions,
                       std::vector<HVF::HVFFeatureVector> faceIdFeatures,
                       std::vector<HVF::HVFFeatureVector> faceMaskIdFeatures,
                       std::vector<HVF::FaceAgeGenderEmotion> faceAttributes,
                       std::vector<HVF::HVFPose> facePoses, uint32_t targetOptions,
                       int32_t qualityChecks, int32_t blurMode, int32_t minQualityLevel);

  uint64_t GetCameraId() const { return m_cameraId; }
  const FR_VideoFrameInfo& GetFrameInfo() const { return m_frameInfo; }
  const std::shared_ptr<OrviVideoSample>& GetSample() const { return m_sample; }
  int32_t GetFeatureOptions() const { return m_featureOptions; }
  int32_t GetExtractOptions() const { return m_extractOptions; }
  bool IsAdvancedExtraction() const { return m_advancedExtraction; }
  bool IsExtractFaceImages() const { return m_extractFaceImages; }
  const std::vector<HVF::CropRect>& GetExtractFaceImageRects() const { return m_faceImageRects; }
  const std::vector<HVF::FaceBox>& GetFaceBoxs() const { return m_faceBoxes; }
  const std::vector<HVF::FaceMaskOcclusion>& GetMaskOcclusions() const {
    return m_maskOcclusions;
  }
  const std::vector<HVF::HVFFeatureVector>& GetFaceIdAttributes() const {
    return m_faceIdFeatures;
  }
  const std::vector<HVF::HVFFeatureVector>& GetFaceMaskIdAttributes() const {
    return m_faceMaskIdFeatures;
  }
  const std::vector<HVF::FaceAgeGenderEmotion>& GetFaceAttributes() const {
    return m_faceAttributes;
  }
  const std::vector<HVF::HVFPose>& GetFacePoses() const { return m_facePoses; }
  const std::vector<FR_QualityDetectResult>& GetQualityCheckResults() const {
    return m_qualityCheckResults;
  }
  int32_t GetDetectType() const { return m_qualityChecks; }
  uint32_t GetTargetOptions() const { return m_targetOptions; }
  uint32_t GetFaceCount() const { return static_cast<uint32_t>(m_faceBoxes.size()); }
  // Whether face i wears a mask (the fifth occlusion flag); false for a face without a record.
  bool IsMasked(size_t i) const;

  bool IsDone() const { return m_done; }
  void SetDone() { m_done = true; }
  // No bit of mask is in the target without having finished or failed.
  bool IsCompleted(uint32_t mask) const {
    return (mask & m_targetOptions & ~(m_doneOptions | m_errorOptions)) == 0;
  }
  // Parts of the target still waiting for a result.
  uint32_t PendingOptions() const { return m_targetOptions & ~(m_doneOptions | m_errorOptions); }
  void SetResultError(uint32_t bits) { m_errorOptions |= bits; }
  void ReleaseSample() { m_sample.reset(); }

  // A quality extractor's answer for one part (kQualityPart or kMaskQualityPart): record i
  // belongs to face i and writes only when its mask flag matches the part. Records beyond the
  // faces are ignored.
  bool SetResult(uint32_t part, const std::vector<HVF::HVFFaceAttr>& records);
  // Check results covering `bits`, merged into the faces' records under the task's rules.
  bool SetResult(uint32_t bits, const std::vector<FR_QualityDetectResult>& records);
  // The quality-level parts finished without a measure: every face reads level -1 and score 0,
  // and no face fails the quality level.
  void SetQualityNotMeasured(uint32_t parts);

 private:
  void MergeCheckResult(uint32_t bits, size_t i, const FR_QualityDetectResult& r);
  void MergeBlur(FR_QualityDetectResult* t) const;
  static void ClearQualityLevel(FR_QualityDetectResult* t);

  const uint64_t m_cameraId;
  const bool m_advancedExtraction;
  const bool m_extractFaceImages;
  const std::vector<HVF::CropRect> m_faceImageRects;
  FR_VideoFrameInfo m_frameInfo{};
  std::shared_ptr<OrviVideoSample> m_sample;
  const int32_t m_featureOptions;
  const int32_t m_extractOptions;
  const std::vector<HVF::FaceBox> m_faceBoxes;
  const std::vector<HVF::FaceMaskOcclusion> m_maskOcclusions;
  const std::vector<HVF::HVFFeatureVector> m_faceIdFeatures;
  const std::vector<HVF::HVFFeatureVector> m_faceMaskIdFeatures;
  const std::vector<HVF::FaceAgeGenderEmotion> m_faceAttributes;
  const std::vector<HVF::HVFPose> m_facePoses;
  const uint32_t m_targetOptions;
  uint32_t m_doneOptions = 0;
  uint32_t m_errorOptions = 0;
  const int32_t m_qualityChecks;
  const int32_t m_blurMode;
  const int32_t m_minQualityLevel;
  bool m_done = false;
  std::vector<FR_QualityDetectResult> m_qualityCheckResults;
};
