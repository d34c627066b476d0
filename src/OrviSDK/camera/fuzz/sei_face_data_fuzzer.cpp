// SEI face data comes from cameras: any bytes must be parsed or refused without harm.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "OrviExtractResult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh copy, so reads past the end are caught whatever the fuzzer's buffer.
  std::vector<uint8_t> payload(data, data + size);
  OrviExtractResult result;
  const uint32_t width = size > 0 ? data[0] : 0;
  if (!result.Parse(payload.empty() ? nullptr : payload.data(),
                    static_cast<uint32_t>(payload.size()), width, 480)) {
    return 0;
  }
  for (const auto& box : result.GetFaceBoxs()) {
    if (box.x < 0 || box.xe < box.x || box.ye < box.y || box.ye > 479) std::abort();
  }
  for (const auto& attr : result.GetFaceAttrs()) {
    if (attr.feature.length > HVF::kMaxFaceFeatureLength) std::abort();
  }
  return 0;
}
