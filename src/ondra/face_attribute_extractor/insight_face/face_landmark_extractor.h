// The five landmark points of every face box: the mean of the model's outputs, each giving the
// points as fractions of the face's square crop, mapped back to frame pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ondra/attribute_engine/face_network_attr_extractor.h"

namespace HVF {

class FaceLandmarkExtractor : public FaceNetworkAttrExtractor {
 public:
  // Values per face of every output: five (x, y) pairs.
  static constexpr uint32_t kLandmarkValues = 10;

  FaceLandmarkExtractor();
  ~FaceLandmarkExtractor() override;

  // The catalogue id asked for: engines that keep their landmark models apart use ids from 100.
  static int32_t LandmarkModelId(const HVFConfig& config, int32_t model_id);

  bool OnGenericAttrFinish(const char* model_name, const AttrItemIndex* items, float** outputs,
                           uint32_t count) override;

 protected:
  bool ChooseModelName(const HVFFaceAttrConfig& config, ModelDescHelper* desc_helper,
                       std::string* name) override;
  bool CheckOutputSizes(const std::vector<uint32_t>& sizes) override;
  bool Configure(const HVFFaceAttrConfig& config, FaceAttrParameter* parameter) override;
  bool RunExtraction(const std::vector<Frame*>& frames,
                     const std::vector<std::vector<FaceBox>>& boxes) override;
  void DecodeItem(float* const* outputs, uint32_t item, HVFFaceAttr* record) override;

 private:
  // Of the batch in progress.
  const std::vector<std::vector<FaceBox>>* boxes_ = nullptr;
  const AttrItemIndex* items_ = nullptr;
  uint32_t input_size_ = 0;
  uint32_t output_count_ = 0;
};

}  // namespace HVF
