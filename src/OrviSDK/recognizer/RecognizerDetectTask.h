// One frame on the image recognizer's detection road: queued at the detector, then optionally
// at the mask occlusion extractor, until its faces are handed on.
#pragma once

#include "RecognizerTask.h"

class RecognizerDetectTask : public RecognizerTask {
 public:
  RecognizerDetectTask(uint64_t channelId, uint32_t imageIndex, int32_t featureOptions,
                       int32_t targetOptions, IOrviVideoFrame* frame);

  // Boxes bring their five landmarks.
  void SetResult(std::vector<HVF::FaceBox> boxes);
  void SetResult(std::vector<HVF::HVFFace84pt> contours);
  void SetResult(std::vector<HVF::FaceMaskOcclusion> occlusions);

  // Whether the request that queued the frame collects an extraction: fixed when the task is
  // made, because the detection callback may run on after that request has returned and the
  // next one has opened its own extraction slots.
  bool CollectsExtraction() const { return m_collectsExtraction; }
  void SetCollectsExtraction(bool collects) { m_collectsExtraction = collects; }

 private:
  bool m_collectsExtraction = false;
};
