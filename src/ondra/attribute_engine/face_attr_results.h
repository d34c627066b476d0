// Steps every face attribute extractor shares: the result lists of one ExtractFaceAttr call
// (rebuilt zero-filled, one record per box, then found again by item index while the outputs of
// each batch are decoded), the check of the output sizes a model's description declares, and the
// model name written into the parameter record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ondra/api/hvf_records.h"
#include "ondra/attribute_engine/face_generic_attr_extractor_callback.h"

namespace HVF {

// One list per box list, each holding one zero-filled record per box.
void RebuildFaceAttrResults(const std::vector<std::vector<FaceBox>>& boxes,
                            std::vector<std::vector<HVFFaceAttr>>* results);

// Whether (frame, box) names a record of `results`; logs under `operation` when it does not.
bool FaceAttrResultExists(const char* operation,
                          const std::vector<std::vector<HVFFaceAttr>>& results, size_t frame,
                          size_t box);

// The result lists of the call in progress, for extractors that decode by item index. Does not
// log: the extractors report in their own lines.
class FaceAttrResults {
 public:
  // Remembers `results` and rebuilds it as RebuildFaceAttrResults does. False, with nothing
  // remembered, for a null `results`.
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

// The name with its terminator; false (and nothing written) when it does not fit.
bool WriteTerminatedModelName(const std::string& name, FaceAttrParameter* parameter);

// The name in the first `width` bytes, filled up with zeros; false when it does not fit.
bool WritePaddedModelName(const std::string& name, size_t width, FaceAttrParameter* parameter);

// A fixed model name as the fixed-name extractors report it: eight bytes, filled up with zeros.
void WriteShortModelName(const char* name, FaceAttrParameter* parameter);

}  // namespace HVF
