/*
 * Tracks the progress of one frame's detection in bit masks: each result overload stores its
 * records and marks its bits done, and the completion check compares those bits with the targets.
 */
#include "OrviDetectTask.h"

#include <utility>

#include "OrviVideoSample.h"

namespace {
constexpr uint32_t kDetectMaskOcclusionBit = 0x1;
constexpr uint32_t kDetectFaceBits = 0x6;
}  // namespace

OrviDetectTask::OrviDetectTask(uint32_t featureOptions, uint32_t targetOptions, uint64_t cameraId,
                               std::shared_ptr<OrviVideoSample> sample)
    : m_featureOptions(featureOptions),
      m_targetOptions(targetOptions),
      m_cameraId(cameraId),
      m_sample(std::move(sample)) {}

// Bits outside the target never hold it up: with target 6, mask 1 gives 0 and is true at once.
bool OrviDetectTask::IsCompleted(uint32_t mask) const {
  return (mask & m_targetOptions & ~(m_doneOptions | m_errorOptions)) == 0;
}

void OrviDetectTask::SetResult(const std::vector<HVF::FaceBox>& boxes) {
  m_faceBoxes = boxes;
  m_doneOptions |= kDetectFaceBits;
}

void OrviDetectTask::SetResult(const std::vector<HVF::FaceMaskOcclusion>& occlusions) {
  m_maskOcclusions = occlusions;
  m_doneOptions |= kDetectMaskOcclusionBit;
}
