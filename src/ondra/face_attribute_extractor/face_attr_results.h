// Steps every face attribute extractor shares: the zero-filled result lists of a call and the
// model name written into the parameter record.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ondra/api/hvf_records.h"

namespace HVF {

// One list per box list, each holding one zero-filled record per box.
void RebuildFaceAttrResults(const std::vector<std::vector<FaceBox>>& boxes,
                            std::vector<std::vector<HVFFaceAttr>>* results);

// Whether (frame, box) names a record of `results`; logs under `operation` when it does not.
bool FaceAttrResultExists(const char* operation,
                          const std::vector<std::vector<HVFFaceAttr>>& results, size_t frame,
                          size_t box);

// The name with its terminator; false (and nothing written) when it does not fit.
bool WriteTerminatedModelName(const std::string& name, FaceAttrParameter* parameter);

// The name in the first `width` bytes, filled up with zeros; false when it does not fit.
bool WritePaddedModelName(const std::string& name, size_t width, FaceAttrParameter* parameter);

}  // namespace HVF
