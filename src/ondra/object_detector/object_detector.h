// An object box detector: finds the labelled object boxes of whole frames, in frame pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "hv_utility/logging/logging_severity.h"
#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"

namespace HVF {

class Frame;
class ModelDescHelper;

class ObjectDetector {
 public:
  virtual ~ObjectDetector() = default;
  virtual bool Initialize(const HVFObjectDetectorConfig* config, ModelDescHelper* desc_helper) = 0;
  virtual bool Finalize() = 0;
  virtual uint32_t GetBatchSize() = 0;
  // `boxes` holds one list per frame, filled by the call.
  virtual bool DetectObjectBox(Frame** frames, std::vector<ObjectBox>* boxes, int32_t count) = 0;
};

void PrintBox(hv_utility::LoggingSeverity severity, const ObjectBox& box);

}  // namespace HVF
