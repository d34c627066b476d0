// Age and gender of faces that wear a mask, from two networks: "FA_M" (age, by soft stagewise
// regression over nine outputs) and "FG_M" (gender only), run in that order. Emotion and the
// three-class attribute are never written.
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

class FaceMaskedAgeGenderEmotionExtractor : public FaceGenericAttrExtractorCallback,
                                            public FaceAttrExtractor {
 public:
  // "FA_M" has three stages of three bins: outputs 0-2 the bin probabilities, 3-5 the bin shifts
  // (three values each), 6-8 the stage widths (one value each).
  static constexpr uint32_t kAgeStageCount = 3;
  static constexpr uint32_t kAgeBinCount = 3;
  static constexpr uint32_t kAgeOutputCount = 3 * kAgeStageCount;

  FaceMaskedAgeGenderEmotionExtractor() = default;
  ~FaceMaskedAgeGenderEmotionExtractor() override;
  FaceMaskedAgeGenderEmotionExtractor(const FaceMaskedAgeGenderEmotionExtractor&) = delete;
  FaceMaskedAgeGenderEmotionExtractor& operator=(const FaceMaskedAgeGenderEmotionExtractor&) =
      delete;

  bool OnGenericAttrFinish(const char* model_name, const AttrItemIndex* items, float** outputs,
                           uint32_t count) override;

  bool Initialize(const HVFFaceAttrConfig* config, ModelDescHelper* desc_helper,
                  FaceAttrParameter* parameter) override;
  bool Finalize() override;
  bool ExtractFaceAttr(const std::vector<Frame*>& frames,
                       const std::vector<std::vector<FaceBox>>& boxes,
                       std::vector<std::vector<HVFFaceAttr>>* results) override;
  uint32_t GetBatchSize() override { return batch_size_; }

  // `outputs[o]` points at one face's values of output o. Single precision throughout.
  static bool TranslateMaskedAge(const float* const* outputs, FaceAgeGenderEmotion* block);

 private:
  bool InitializeNetwork(const HVFFaceAttrConfig* config, ModelDescHelper* desc_helper,
                         const char* model_name, const std::vector<uint32_t>& output_sizes,
                         FaceGenericAttrExtractor* extractor);

  bool initialized_ = false;
  uint32_t batch_size_ = 1;
  bool gender_enabled_ = false;
  bool age_enabled_ = false;
  FaceGenericAttrExtractor age_attr_extractor_;
  FaceGenericAttrExtractor gender_attr_extractor_;
  FaceAttrResults results_;
};

}  // namespace HVF
