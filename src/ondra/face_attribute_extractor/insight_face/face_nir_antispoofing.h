// Near-infrared anti-spoofing: scores each face of a near-infrared frame with the network that the
// model catalogue names for the configured model id, and decides against a fixed threshold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"
#include "ondra/attribute_engine/face_attr_extractor.h"
#include "ondra/attribute_engine/face_generic_attr_extractor_callback.h"
#include "ondra/attribute_engine/face_attr_results.h"
#include "ondra/attribute_engine/face_generic_attr_extractor.h"

namespace HVF {

class NirAntispoofing : public FaceGenericAttrExtractorCallback, public FaceAttrExtractor {
 public:
  // Values per face of the first output; only the first of them is the score.
  static constexpr uint32_t kValuesPerFace = 8;
  static constexpr float kThreshold = 0.5f;

  NirAntispoofing() = default;
  ~NirAntispoofing() override;
  NirAntispoofing(const NirAntispoofing&) = delete;
  NirAntispoofing& operator=(const NirAntispoofing&) = delete;

  // Whatever the model name, the first output is read as the scores.
  bool OnGenericAttrFinish(const char* model_name, const AttrItemIndex* items, float** outputs,
                           uint32_t count) override;

  // Clears the parameter's name field first; on success it holds the catalogue's name,
  // terminated. A name that would not fit with its terminator is refused.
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
  std::string model_name_;
  uint32_t values_per_face_ = 0;
  float threshold_ = kThreshold;
};

}  // namespace HVF
