// Five yes/no decisions about each face, each with its probability, from the "FMD" network: four
// occlusion decisions and the face-mask decision, on which the callers switch to their masked-face
// models.
#pragma once

#include <cstdint>
#include <vector>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"
#include "ondra/attribute_engine/face_attr_extractor.h"
#include "ondra/attribute_engine/face_generic_attr_extractor_callback.h"
#include "ondra/attribute_engine/face_attr_results.h"
#include "ondra/attribute_engine/face_generic_attr_extractor.h"

namespace HVF {

class FaceMaskOcclusionExtractor : public FaceGenericAttrExtractorCallback,
                                   public FaceAttrExtractor {
 public:
  // One output of two class values per decision.
  static constexpr uint32_t kClassValues = 2;

  FaceMaskOcclusionExtractor() = default;
  ~FaceMaskOcclusionExtractor() override;
  FaceMaskOcclusionExtractor(const FaceMaskOcclusionExtractor&) = delete;
  FaceMaskOcclusionExtractor& operator=(const FaceMaskOcclusionExtractor&) = delete;

  // Whatever the model name, the outputs are read as "FMD"'s.
  bool OnGenericAttrFinish(const char* model_name, const AttrItemIndex* items, float** outputs,
                           uint32_t count) override;

  bool Initialize(const HVFFaceAttrConfig* config, ModelDescHelper* desc_helper,
                  FaceAttrParameter* parameter) override;
  bool Finalize() override;
  bool ExtractFaceAttr(const std::vector<Frame*>& frames,
                       const std::vector<std::vector<FaceBox>>& boxes,
                       std::vector<std::vector<HVFFaceAttr>>* results) override;
  uint32_t GetBatchSize() override { return generic_attr_extractor_.GetBatchSize(); }

 private:
  bool initialized_ = false;
  FaceGenericAttrExtractor generic_attr_extractor_;
  FaceAttrResults results_;
};

}  // namespace HVF
