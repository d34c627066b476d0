// The person re-identification feature (type 1): the network that the model catalogue names for
// the configured re-id model id, run on each person crop; the feature is stored L2-normalised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ondra/attribute_engine/attr_result_lists.h"
#include "ondra/attribute_engine/face_generic_attr_extractor.h"
#include "ondra/attribute_engine/face_generic_attr_extractor_callback.h"
#include "ondra/person_extractor/person_attr_extractor.h"

namespace HVF {

class PersonReIdFeatureExtractor : public FaceGenericAttrExtractorCallback,
                                   public PersonAttrExtractor {
 public:
  PersonReIdFeatureExtractor() = default;
  ~PersonReIdFeatureExtractor() override;
  PersonReIdFeatureExtractor(const PersonReIdFeatureExtractor&) = delete;
  PersonReIdFeatureExtractor& operator=(const PersonReIdFeatureExtractor&) = delete;

  bool OnGenericAttrFinish(const char* model_name, const AttrItemIndex* items, float** outputs,
                           uint32_t count) override;

  // The feature length (1 to kMaxPersonFeatureLength) goes to the parameter's value, the model
  // name, terminated, to its name field; a name that does not fit is refused.
  bool Initialize(const HVFPersonAttrConfig* config, ModelDescHelper* desc_helper,
                  PersonAttrParameter* parameter) override;
  bool Finalize() override;
  bool ExtractPersonAttr(const std::vector<Frame*>& frames,
                         const std::vector<std::vector<PersonBox>>& boxes,
                         std::vector<std::vector<HVFPersonAttr>>* results) override;
  uint32_t GetBatchSize() override { return attr_extractor_.GetBatchSize(); }

 private:
  bool initialized_ = false;
  FaceGenericAttrExtractor attr_extractor_;
  std::string model_name_;
  AttrResultLists<HVFPersonAttr> results_;
  uint32_t feature_length_ = 0;
};

}  // namespace HVF
