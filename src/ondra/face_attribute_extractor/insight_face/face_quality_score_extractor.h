// How usable each face is for recognition: the model's score and a three-step level from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ondra/attribute_engine/face_network_attr_extractor.h"

namespace HVF {

class FaceQualityScoreExtractor : public FaceNetworkAttrExtractor {
 public:
  FaceQualityScoreExtractor();
  ~FaceQualityScoreExtractor() override;

  // The level of `score` under the thresholds of the masked or the ordinary model.
  static int32_t QualityLevel(float score, bool masked);

 protected:
  bool ChooseModelName(const HVFFaceAttrConfig& config, ModelDescHelper* desc_helper,
                       std::string* name) override;
  bool CheckOutputSizes(const std::vector<uint32_t>& sizes) override;
  bool Configure(const HVFFaceAttrConfig& config, FaceAttrParameter* parameter) override;
  void DecodeItem(float* const* outputs, uint32_t item, HVFFaceAttr* record) override;

 private:
  bool masked_ = false;
};

}  // namespace HVF
