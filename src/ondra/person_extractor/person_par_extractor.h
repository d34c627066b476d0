// Person attribute recognition (type 2): the networks "PAR" and "PAR_ATT" run on each person crop
// reshaped to a width-to-height ratio of 1 : 2. "PAR" fills the attribute block from entry 0;
// the two values of "PAR_ATT" then replace entries 4 and 33.
#pragma once

#include <cstdint>
#include <vector>

#include "ondra/attribute_engine/attr_result_lists.h"
#include "ondra/attribute_engine/face_generic_attr_extractor.h"
#include "ondra/attribute_engine/face_generic_attr_extractor_callback.h"
#include "ondra/person_extractor/person_attr_extractor.h"

namespace HVF {

class PersonPARExtractor : public FaceGenericAttrExtractorCallback, public PersonAttrExtractor {
 public:
  static constexpr char kParModel[] = "PAR";
  static constexpr char kParAttModel[] = "PAR_ATT";
  static constexpr uint32_t kFirstAttEntry = 4;
  static constexpr uint32_t kSecondAttEntry = 33;

  PersonPARExtractor() = default;
  ~PersonPARExtractor() override;
  PersonPARExtractor(const PersonPARExtractor&) = delete;
  PersonPARExtractor& operator=(const PersonPARExtractor&) = delete;

  bool OnGenericAttrFinish(const char* model_name, const AttrItemIndex* items, float** outputs,
                           uint32_t count) override;

  // "PAR" must give 1 to kPersonAttributeCount values per person, "PAR_ATT" at least 2.
  bool Initialize(const HVFPersonAttrConfig* config, ModelDescHelper* desc_helper,
                  PersonAttrParameter* parameter) override;
  bool Finalize() override;
  bool ExtractPersonAttr(const std::vector<Frame*>& frames,
                         const std::vector<std::vector<PersonBox>>& boxes,
                         std::vector<std::vector<HVFPersonAttr>>* results) override;
  uint32_t GetBatchSize() override { return attr_extractor_.GetBatchSize(); }

  // The box widened or heightened about its centre to a width-to-height ratio of 1 : 2.
  static PersonBox ReshapeToHalfWidth(const PersonBox& box);

 private:
  bool initialized_ = false;
  FaceGenericAttrExtractor attr_extractor_;
  FaceGenericAttrExtractor attr_attach_extractor_;
  AttrResultLists<HVFPersonAttr> results_;
  uint32_t par_size_ = 0;
  uint32_t par_att_size_ = 0;
};

}  // namespace HVF
