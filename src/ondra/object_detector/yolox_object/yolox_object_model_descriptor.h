// The description "ylxo.json" of a YOLOX object model: the shared YOLOX keys, plus the names of
// its one input and one output.
#pragma once

#include <string>

#include "ondra/common/yolox_model_description.h"

namespace HVF {

class YoloXObjectModelDescriptor : public YoloXModelDescription {
 public:
  YoloXObjectModelDescriptor() = default;
  ~YoloXObjectModelDescriptor() override { Finalize(); }
  YoloXObjectModelDescriptor(const YoloXObjectModelDescriptor&) = delete;
  YoloXObjectModelDescriptor& operator=(const YoloXObjectModelDescriptor&) = delete;

  // Reads "<model_path>ylxo.json"; the path ends with '/'.
  bool Initialize(const std::string& model_path);
  bool GetNetInOutName(std::string* input_name, std::string* output_name) const;
};

}  // namespace HVF
