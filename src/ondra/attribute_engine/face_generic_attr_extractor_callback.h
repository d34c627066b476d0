// How the generic attribute extractor hands the raw outputs of a batch to the extractor that owns
// it, which decodes them into its block of the result records.
#pragma once

#include <cstdint>
#include <utility>

namespace HVF {

// (position of the frame in the call's frame list, position of the box in that frame's list).
using AttrItemIndex = std::pair<uint32_t, uint32_t>;

class FaceGenericAttrExtractorCallback {
 public:
  virtual ~FaceGenericAttrExtractorCallback() = default;
  // items[j] names the result record of item j. Output o of item j is the run of
  // (entry o of the model's output size list) floats at outputs[o] + j * that size. Everything
  // is valid only during the call. False fails the batch.
  virtual bool OnGenericAttrFinish(const char* model_name, const AttrItemIndex* items,
                                   float** outputs, uint32_t count) = 0;
};

}  // namespace HVF
