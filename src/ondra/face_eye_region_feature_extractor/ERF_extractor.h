// Eyes open, eyebrows visible and glasses, from two grey patches of the aligned face side by side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ondra/attribute_engine/face_network_attr_extractor.h"

namespace HVF {

class FaceEyeExtractor : public FaceNetworkAttrExtractor {
 public:
  FaceEyeExtractor();
  ~FaceEyeExtractor() override;

 protected:
  bool ChooseModelName(const HVFFaceAttrConfig& config, ModelDescHelper* desc_helper,
                       std::string* name) override;
  bool CheckOutputSizes(const std::vector<uint32_t>& sizes) override;
  bool Configure(const HVFFaceAttrConfig& config, FaceAttrParameter* parameter) override;
  // One pass over each of the two patches of one warp.
  bool RunExtraction(const std::vector<Frame*>& frames,
                     const std::vector<std::vector<FaceBox>>& boxes) override;
  void DecodeItem(float* const* outputs, uint32_t item, HVFFaceAttr* record) override;

 private:
  bool second_pass_ = false;
};

}  // namespace HVF
