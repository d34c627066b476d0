// The single-image face box detectors behind the generic face detector.
#pragma once

#include <cstdint>
#include <vector>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"

namespace HVF {

class Frame;
class ModelDescHelper;

class FaceBoxDetector {
 public:
  virtual ~FaceBoxDetector() = default;
  virtual bool Initialize(const HVFDetectorConfig* config, ModelDescHelper* models) = 0;
  virtual bool Finalize() = 0;
  // Frames run in one inference.
  virtual uint32_t GetBatchSize() = 0;
  // Replaces outputs[i] with the faces found inside rects[i] of frames[i], in frame coordinates,
  // with their scores set and their landmarks 0.
  virtual bool DetectFaceBox(Frame** frames, const CropRect* rects, std::vector<FaceBox>* outputs,
                             uint32_t count) = 0;
};

}  // namespace HVF
