// The identity feature of each face: the model's first output, optionally scaled to unit length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ondra/attribute_engine/face_network_attr_extractor.h"

namespace HVF {

class FaceIdFeatureExtractor : public FaceNetworkAttrExtractor {
 public:
  FaceIdFeatureExtractor();
  ~FaceIdFeatureExtractor() override;

  // In place, with the norm in double; an all-zero feature stays zero.
  static void NormalizeFeature(float* values, uint32_t length);

 protected:
  bool ChooseModelName(const HVFFaceAttrConfig& config, ModelDescHelper* desc_helper,
                       std::string* name) override;
  bool CheckOutputSizes(const std::vector<uint32_t>& sizes) override;
  bool Configure(const HVFFaceAttrConfig& config, FaceAttrParameter* parameter) override;
  void DecodeItem(float* const* outputs, uint32_t item, HVFFaceAttr* record) override;

 private:
  bool normalize_feature_ = true;
  uint32_t feature_length_ = 0;
};

}  // namespace HVF
