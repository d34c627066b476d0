// What every face attribute extractor that runs a network has in common: the generic extractor
// under it, the results of the call in progress and the checks around them. A member supplies its
// model name, what it needs of the model's outputs, its settings, and the decoding of one face.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ondra/attribute_engine/face_attr_extractor.h"
#include "ondra/attribute_engine/face_generic_attr_extractor.h"
#include "ondra/attribute_engine/face_generic_attr_extractor_callback.h"

namespace HVF {

// Driven by one thread; OnGenericAttrFinish runs inside ExtractFaceAttr on that thread.
class FaceNetworkAttrExtractor : public FaceGenericAttrExtractorCallback, public FaceAttrExtractor {
 public:
  ~FaceNetworkAttrExtractor() override;
  FaceNetworkAttrExtractor(const FaceNetworkAttrExtractor&) = delete;
  FaceNetworkAttrExtractor& operator=(const FaceNetworkAttrExtractor&) = delete;

  bool OnGenericAttrFinish(const char* model_name, const AttrItemIndex* items, float** outputs,
                           uint32_t count) override;
  bool Initialize(const HVFFaceAttrConfig* config, ModelDescHelper* desc_helper,
                  FaceAttrParameter* parameter) override;
  bool Finalize() override;
  bool ExtractFaceAttr(const std::vector<Frame*>& frames,
                       const std::vector<std::vector<FaceBox>>& boxes,
                       std::vector<std::vector<HVFFaceAttr>>* results) override;
  uint32_t GetBatchSize() override;

 protected:
  FaceNetworkAttrExtractor();

  // The model to run; logs why when there is none.
  virtual bool ChooseModelName(const HVFFaceAttrConfig& config, ModelDescHelper* desc_helper,
                               std::string* name) = 0;
  // Whether the description's values per item of each output hold what DecodeItem reads; logs
  // why not.
  virtual bool CheckOutputSizes(const std::vector<uint32_t>& sizes) = 0;
  // Takes the member's settings and writes the parameter record once the model is up.
  virtual bool Configure(const HVFFaceAttrConfig& config, FaceAttrParameter* parameter) = 0;
  // Runs the generic extractor over the call's faces; by default its ExtractFaceAttr.
  virtual bool RunExtraction(const std::vector<Frame*>& frames,
                             const std::vector<std::vector<FaceBox>>& boxes);
  // Writes the outputs of item `item` of the batch into its record.
  virtual void DecodeItem(float* const* outputs, uint32_t item, HVFFaceAttr* record) = 0;

  // The values of output `output` for item `item` of a batch.
  const float* ItemOutput(float* const* outputs, uint32_t output, uint32_t item) const;
  const std::string& model_name() const { return model_name_; }

  FaceGenericAttrExtractor attr_extractor_;

 private:
  bool initialized_ = false;
  std::vector<std::vector<HVFFaceAttr>>* results_ = nullptr;  // of the call in progress
  std::string model_name_;
};

}  // namespace HVF
