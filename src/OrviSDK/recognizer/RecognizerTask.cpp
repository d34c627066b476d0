/*
 * Answers what is still open on a task from three bit sets: targeted, done and failed.
 */
#include "RecognizerTask.h"

RecognizerTask::RecognizerTask(uint64_t channelId, uint32_t imageIndex, int32_t featureOptions,
                               int32_t targetOptions, uint32_t currentOptions,
                               IOrviVideoFrame* frame)
    : m_channelId(channelId),
      m_imageIndex(imageIndex),
      m_featureOptions(featureOptions),
      m_frame(frame),
      m_targetOptions(targetOptions),
      m_currentOptions(currentOptions) {}

RecognizerTask::~RecognizerTask() = default;

uint64_t RecognizerTask::GetCostTime() const {
  return static_cast<uint64_t>(m_stopWatch.TimeInMilliseconds());
}

// A face index beyond the occlusion records counts as unmasked.
bool RecognizerTask::IsMaskedFace(size_t face) const {
  return face < m_maskOcclusions.size() && m_maskOcclusions[face].occluded[HVF::kFaceMaskEntry];
}

bool RecognizerTask::IsCompleted(uint32_t bits) const { return OpenOptions(bits) == 0; }

// With bits 0xF8, target 0x88 and 0x80 done, 0x8 stays open; failing it would close it too.
uint32_t RecognizerTask::OpenOptions(uint32_t bits) const {
  return bits & static_cast<uint32_t>(m_targetOptions) & ~(m_currentOptions | m_failedOptions);
}
