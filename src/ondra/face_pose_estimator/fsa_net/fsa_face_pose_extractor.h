// Head pose from an FSA-Net network ("FSA", or "MFSA" for masked faces): soft stage-wise
// regression over three stages of three bins, on a square around each face box.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ondra/attribute_engine/face_network_attr_extractor.h"

namespace HVF {

class FsaFacePoseExtractor : public FaceNetworkAttrExtractor {
 public:
  FsaFacePoseExtractor();
  ~FsaFacePoseExtractor() override;

  // The square of 1.25 times the longer side around the box's centre; landmarks unchanged.
  static FaceBox SquareBox(const FaceBox& box);

 protected:
  bool ChooseModelName(const HVFFaceAttrConfig& config, ModelDescHelper* desc_helper,
                       std::string* name) override;
  bool CheckOutputSizes(const std::vector<uint32_t>& sizes) override;
  bool Configure(const HVFFaceAttrConfig& config, FaceAttrParameter* parameter) override;
  bool RunExtraction(const std::vector<Frame*>& frames,
                     const std::vector<std::vector<FaceBox>>& boxes) override;
  void DecodeItem(float* const* outputs, uint32_t item, HVFFaceAttr* record) override;

 private:
  // Angle `angle` (yaw, pitch, roll) of item `item`, before roll's sign change.
  float DecodeAngle(float* const* outputs, uint32_t item, uint32_t angle) const;

  std::vector<std::vector<FaceBox>> squared_boxes_;  // of the last call
};

}  // namespace HVF
