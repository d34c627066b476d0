// A person attribute extractor: fills the re-identification feature or the attribute block of
// the person result records for every person box of every frame.
#pragma once

#include <cstdint>
#include <vector>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"

namespace HVF {

class Frame;
class ModelDescHelper;

class PersonAttrExtractor {
 public:
  virtual ~PersonAttrExtractor() = default;
  virtual bool Initialize(const HVFPersonAttrConfig* config, ModelDescHelper* desc_helper,
                          PersonAttrParameter* parameter) = 0;
  virtual bool Finalize() = 0;
  virtual bool ExtractPersonAttr(const std::vector<Frame*>& frames,
                                 const std::vector<std::vector<PersonBox>>& boxes,
                                 std::vector<std::vector<HVFPersonAttr>>* results) = 0;
  virtual uint32_t GetBatchSize() = 0;
};

}  // namespace HVF
