// Car colour (object attribute type 1): the network "CC" on each object crop; the first output's
// values for a box are copied into its record as they are.
#pragma once

#include <cstdint>
#include <vector>

#include "ondra/attribute_engine/attr_result_lists.h"
#include "ondra/attribute_engine/face_generic_attr_extractor.h"
#include "ondra/attribute_engine/face_generic_attr_extractor_callback.h"
#include "ondra/object_extractor/object_attr_extractor.h"

namespace HVF {

class CarColorExtractor : public FaceGenericAttrExtractorCallback, public ObjectAttrExtractor {
 public:
  static constexpr char kModelName[] = "CC";
  // Values per box that the record holds.
  static constexpr uint32_t kMaxValues = sizeof(HVFObjectAttr::values) / sizeof(float);

  CarColorExtractor() = default;
  ~CarColorExtractor() override;
  CarColorExtractor(const CarColorExtractor&) = delete;
  CarColorExtractor& operator=(const CarColorExtractor&) = delete;

  bool OnGenericAttrFinish(const char* model_name, const AttrItemIndex* items, float** outputs,
                           uint32_t count) override;

  // The model must give 1 to kMaxValues values per box.
  bool Initialize(const HVFObjectAttrConfig* config, ModelDescHelper* desc_helper,
                  char* model_name) override;
  bool Finalize() override;
  bool ExtractObjectAttr(const std::vector<Frame*>& frames,
                         const std::vector<std::vector<ObjectBox>>& boxes,
                         std::vector<std::vector<HVFObjectAttr>>* results) override;
  uint32_t GetBatchSize() override { return generic_attr_extractor_.GetBatchSize(); }

 private:
  bool initialized_ = false;
  FaceGenericAttrExtractor generic_attr_extractor_;
  uint32_t output_size_ = 0;
  AttrResultLists<HVFObjectAttr> results_;
};

}  // namespace HVF
