// One frame on the image recognizer's extraction road. Several extractors report on one task at
// the same time; its part results are written under the recognizer's extraction state mutex.
#pragma once

#include "RecognizerTask.h"

class RecognizerExtractTask : public RecognizerTask {
 public:
  RecognizerExtractTask(uint64_t channelId, uint32_t imageIndex, int32_t featureOptions,
                        int32_t targetOptions, std::vector<HVF::FaceBox> boxes,
                        std::vector<HVF::HVFFace84pt> contours,
                        std::vector<HVF::FaceMaskOcclusion> occlusions, IOrviVideoFrame* frame);

  const std::vector<HVF::HVFFeatureVector>& GetFaceIdAttributes() const { return m_idFeatures; }
  const std::vector<HVF::HVFFeatureVector>& GetFaceMaskIdAttributes() const {
    return m_maskIdFeatures;
  }
  const std::vector<HVF::FaceAgeGenderEmotion>& GetFaceAttributes() const {
    return m_ageGenderEmotions;
  }
  const std::vector<HVF::HVFPose>& GetFacePoses() const { return m_poses; }

  // Marks `bits` done, then stores the parts of one engine record per face; false (parts still
  // done, nothing stored) when the count is not the task's face count. Plain and masked results
  // fill complementary faces in whichever order they arrive.
  bool SetResult(uint32_t bits, const HVF::HVFFaceAttr* attrs, uint32_t count);
  bool SetResult(uint32_t bits, const std::vector<HVF::HVFFaceAttr>& attrs);
  // The masked-face feature of every face, when there is one record per face.
  void SetMaskIdFeatures(const HVF::HVFFaceAttr* attrs, uint32_t count);

 private:
  void StoreAttributes(uint32_t bits, const HVF::HVFFaceAttr* attrs, uint32_t count, bool masked);
  void StorePoses(const HVF::HVFFaceAttr* attrs, uint32_t count, bool masked);

  std::vector<HVF::HVFFeatureVector> m_idFeatures;
  std::vector<HVF::HVFFeatureVector> m_maskIdFeatures;
  std::vector<HVF::FaceAgeGenderEmotion> m_ageGenderEmotions;
  std::vector<HVF::HVFPose> m_poses;
  bool m_posesSet = false;
};
