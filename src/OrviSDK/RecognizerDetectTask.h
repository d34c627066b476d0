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
};
