/*
 * Tracks an extraction request as bit masks of wanted, done and failed parts, and copies delivered
 * features into per-face vectors.
 */
#include "OrviExtractTask.h"

#include <algorithm>
#include <utility>

OrviExtractTask::OrviExtractTask(uint32_t featureOptions, uint32_t targetOptions,
                                 uint64_t cameraId, bool advanced,
                                 const std::vector<HVF::FaceBox>& boxes,
                                 const std::vector<HVF::FaceMaskOcclusion>& occlusions,
                                 std::shared_ptr<OrviVideoSample> sample)
    : m_cameraId(cameraId),
      m_featureOptions(featureOptions),
      m_targetOptions(targetOptions),
      m_advanced(advanced),
      m_sample(std::move(sample)),
      m_faceBoxes(boxes),
      m_maskOcclusions(occlusions) {
  if (m_sample) m_frameInfo = m_sample->GetInfo();
  // Set after the copy above, which overwrites the whole struct, and also when there is no sample.
  m_frameInfo.size = sizeof(m_frameInfo);
}

bool OrviExtractTask::IsCompleted(uint32_t mask) const {
  // Bits outside the target are not waited for: with target 0x108 and done 0x8, mask 0x8 or 0x1 is
  // complete but 0x100 is not.
  return (mask & m_targetOptions & ~(m_doneOptions | m_errorOptions)) == 0;
}

bool OrviExtractTask::SetResult(uint32_t bits, const HVF::HVFFaceAttr* results, uint32_t count) {
  // Marked before the checks so that a mismatched delivery cannot leave the task waiting.
  m_doneOptions |= bits;
  if (count != GetFaceCount() || (count != 0 && results == nullptr)) return false;
  auto copyFeatures = [&](std::vector<HVF::HVFFeatureVector>* out) {
    out->resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t length = std::min(results[i].feature.length, HVF::kMaxFaceFeatureLength);
      (*out)[i].length = length;
      std::copy_n(results[i].feature.values, length, (*out)[i].values);
    }
  };
  if ((bits & 0x8) != 0) copyFeatures(&m_idFeatures);
  if ((bits & 0x100) != 0) copyFeatures(&m_maskIdFeatures);
  return true;
}
