// The result lists of one ExtractFaceAttr call as the face attribute extractors keep them: rebuilt
// zero-filled, one record per box, then found again by item index while the outputs of each batch
// are decoded. Also the small checks every extractor makes of its networks at Initialize. Nothing
// here logs: the extractors report in their own lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ondra/api/hvf_records.h"
#include "ondra/face_attribute_extractor/face_generic_attr_extractor_callback.h"

namespace HVF {

class FaceAttrResults {
 public:
  // Remembers `results` and rebuilds it: one list per frame of `boxes`, one zero-filled record
  // per box. False, with nothing remembered, for a null `results`.
  bool Reset(const std::vector<std::vector<FaceBox>>& boxes,
             std::vector<std::vector<HVFFaceAttr>>* results);
  void Forget() { results_ = nullptr; }

  // The record of (frame position, box position), or null when the remembered lists have none.
  HVFFaceAttr* At(const AttrItemIndex& item) const;

 private:
  std::vector<std::vector<HVFFaceAttr>>* results_ = nullptr;
};

// The decoders read each output through fixed sizes, so a description that declares others is
// refused. Empty when `declared` is `expected`, else the line that says how they differ.
std::string DescribeOutputSizeMismatch(const std::string& model_name,
                                       const std::vector<uint32_t>& declared,
                                       const std::vector<uint32_t>& expected);

// The model's name as the fixed-name extractors report it: eight bytes, filled up with zeros.
void WriteShortModelName(const char* name, FaceAttrParameter* parameter);

}  // namespace HVF
