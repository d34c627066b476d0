// A person box detector: finds the person boxes of whole frames, in frame pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "hv_utility/logging/logging_severity.h"
#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"

namespace HVF {

class Frame;
class ModelDescHelper;

class PersonBoxDetector {
 public:
  virtual ~PersonBoxDetector() = default;
  virtual bool Initialize(const HVFPersonDetectorConfig* config, ModelDescHelper* desc_helper) = 0;
  virtual bool Finalize() = 0;
  virtual uint32_t GetBatchSize() = 0;
  // `boxes` holds one list per frame, filled by the call.
  virtual bool DetectPersonBox(Frame** frames, std::vector<PersonBox>* boxes, uint32_t count) = 0;
};

void PrintBox(hv_utility::LoggingSeverity severity, const PersonBox& box);

}  // namespace HVF
