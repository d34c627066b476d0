/*
 * Carries the results of one detection task: each SetResult overload takes over a vector by move
 * and marks in m_currentOptions what is now available.
 */
#include "RecognizerDetectTask.h"

#include <utility>

RecognizerDetectTask::RecognizerDetectTask(uint64_t channelId, uint32_t imageIndex,
                                           int32_t featureOptions, int32_t targetOptions,
                                           IOrviVideoFrame* frame)
    : RecognizerTask(channelId, imageIndex, featureOptions, targetOptions, 0, frame) {}

void RecognizerDetectTask::SetResult(std::vector<HVF::FaceBox> boxes) {
  m_faceBoxes = std::move(boxes);
  // Flags are added with OR, so results can arrive in any order without clearing earlier marks.
  m_currentOptions |= kTaskFaceBoxes | kTaskLandmarks;
}

void RecognizerDetectTask::SetResult(std::vector<HVF::HVFFace84pt> contours) {
  m_faceContours = std::move(contours);
  m_currentOptions |= kTaskLandmarks;
}

void RecognizerDetectTask::SetResult(std::vector<HVF::FaceMaskOcclusion> occlusions) {
  m_maskOcclusions = std::move(occlusions);
  m_currentOptions |= kTaskMaskOcclusion;
}
