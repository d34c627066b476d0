// An object attribute extractor: fills the object result records for every object box of every
// frame.
#pragma once

#include <cstdint>
#include <vector>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"

namespace HVF {

class Frame;
class ModelDescHelper;

class ObjectAttrExtractor {
 public:
  virtual ~ObjectAttrExtractor() = default;
  // `model_name` (kModelNameSize bytes, zeroed by the caller) receives the model's name.
  virtual bool Initialize(const HVFObjectAttrConfig* config, ModelDescHelper* desc_helper,
                          char* model_name) = 0;
  virtual bool Finalize() = 0;
  virtual bool ExtractObjectAttr(const std::vector<Frame*>& frames,
                                 const std::vector<std::vector<ObjectBox>>& boxes,
                                 std::vector<std::vector<HVFObjectAttr>>* results) = 0;
  virtual uint32_t GetBatchSize() = 0;
};

}  // namespace HVF
