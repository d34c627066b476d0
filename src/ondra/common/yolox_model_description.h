// The keys that the YOLOX person and object model descriptions share, read the same way from
// either file. Every getter logs "non-inited" and fails before Initialize succeeded, and leaves
// its outputs untouched whenever it fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ondra/common/json_description.h"

namespace HVF {

class YoloXModelDescription {
 public:
  virtual ~YoloXModelDescription() = default;

  // Reads `description_path`; `model_path` names the folder in the failure line.
  bool Load(const std::string& model_path, const std::string& description_path);
  bool Finalize();

  bool GetModelName(std::string* name) const;
  bool GetBatchSize(uint32_t* batch_size) const;
  bool GetDynamicBatch(uint32_t* min_batch_size, uint32_t* max_batch_size) const;
  bool GetThreshold(float* threshold) const;
  bool GetInputSizeParameters(uint32_t* min_size, uint32_t* max_size, uint32_t* stride) const;
  virtual bool GetStrideList(std::vector<uint32_t>* strides) const;

 protected:
  // Logs under `caller` and fails when not initialised.
  bool CheckInitialized(const char* caller) const;
  const JsonDescription& description() const { return description_; }

 private:
  bool initialized_ = false;
  JsonDescription description_;
};

}  // namespace HVF
