// Emotion, age, gender and a three-class attribute of ordinary faces, from up to three networks:
// "FE" (emotion), "FA" (age, gender and the three classes) and "FG" (gender only), run in that
// order, each over every face of the call.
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

class FaceAgeGenderEmotionExtractor : public FaceGenericAttrExtractorCallback,
                                      public FaceAttrExtractor {
 public:
  // Values per face of each network's one output.
  static constexpr uint32_t kEmotionValues = 7;
  static constexpr uint32_t kAgeGenderValues = 205;
  static constexpr uint32_t kGenderValues = 2;

  FaceAgeGenderEmotionExtractor() = default;
  ~FaceAgeGenderEmotionExtractor() override;
  FaceAgeGenderEmotionExtractor(const FaceAgeGenderEmotionExtractor&) = delete;
  FaceAgeGenderEmotionExtractor& operator=(const FaceAgeGenderEmotionExtractor&) = delete;

  bool OnGenericAttrFinish(const char* model_name, const AttrItemIndex* items, float** outputs,
                           uint32_t count) override;

  // Succeeds with no network enabled; the calls then only rebuild the result lists.
  bool Initialize(const HVFFaceAttrConfig* config, ModelDescHelper* desc_helper,
                  FaceAttrParameter* parameter) override;
  bool Finalize() override;
  bool ExtractFaceAttr(const std::vector<Frame*>& frames,
                       const std::vector<std::vector<FaceBox>>& boxes,
                       std::vector<std::vector<HVFFaceAttr>>* results) override;
  uint32_t GetBatchSize() override { return batch_size_; }

  // The decoders, on one face's values. Ties go to the earlier class.
  static void TranslateEmotion(const float* values, FaceAgeGenderEmotion* block);
  static bool TranslateAgeGender(const float* values, FaceAgeGenderEmotion* block);
  // Raw two-class values, no softmax: gender 2 only when the second is larger.
  static void TranslateGender(const float* values, FaceAgeGenderEmotion* block);

 private:
  bool InitializeNetwork(const HVFFaceAttrConfig* config, ModelDescHelper* desc_helper,
                         const char* model_name, uint32_t values_per_face,
                         FaceGenericAttrExtractor* extractor);
  bool Decode(const char* model_name, const AttrItemIndex* items, const float* output,
              uint32_t values_per_face, uint32_t count);

  bool initialized_ = false;
  uint32_t batch_size_ = 1;
  bool emotion_enabled_ = false;
  bool gender_enabled_ = false;
  bool age_gender_enabled_ = false;
  FaceGenericAttrExtractor emotion_attr_extractor_;
  FaceGenericAttrExtractor age_gender_attr_extractor_;
  FaceGenericAttrExtractor gender_attr_extractor_;
  FaceAttrResults results_;
};

}  // namespace HVF
