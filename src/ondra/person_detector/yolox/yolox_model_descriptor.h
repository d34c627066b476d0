// The description "ylx.json" of a YOLOX person model: the shared YOLOX keys, plus one confidence
// and one regression output per stride.
#pragma once

#include <string>
#include <vector>

#include "ondra/common/yolox_model_description.h"

namespace HVF {

class YoloXModelDescriptor : public YoloXModelDescription {
 public:
  YoloXModelDescriptor() = default;
  ~YoloXModelDescriptor() override { Finalize(); }
  YoloXModelDescriptor(const YoloXModelDescriptor&) = delete;
  YoloXModelDescriptor& operator=(const YoloXModelDescriptor&) = delete;

  // Reads "<model_folder>/ylx.json".
  bool Initialize(const std::string& model_folder);

  // The three lists must be equally long: one head per stride.
  bool GetNetInOutName(std::string* input_name, std::vector<std::string>* conf_names,
                       std::vector<std::string>* reg_names) const;
  bool GetStrideList(std::vector<uint32_t>* strides) const override;

 private:
  bool ReadHeads(const char* caller, std::vector<std::string>* conf_names,
                 std::vector<std::string>* reg_names, std::vector<uint32_t>* strides) const;
};

}  // namespace HVF
