// A face attribute extractor: fills one block of the face result records for every face box of
// every frame.
#pragma once

#include <cstdint>
#include <vector>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"

namespace HVF {

class Frame;
class ModelDescHelper;

class FaceAttrExtractor {
 public:
  virtual ~FaceAttrExtractor() = default;
  virtual bool Initialize(const HVFFaceAttrConfig* config, ModelDescHelper* desc_helper,
                          FaceAttrParameter* parameter) = 0;
  virtual bool Finalize() = 0;
  // `boxes` and `results` hold one list per frame; results are rebuilt zero-filled, one record
  // per box.
  virtual bool ExtractFaceAttr(const std::vector<Frame*>& frames,
                               const std::vector<std::vector<FaceBox>>& boxes,
                               std::vector<std::vector<HVFFaceAttr>>* results) = 0;
  virtual uint32_t GetBatchSize() = 0;
};

}  // namespace HVF
