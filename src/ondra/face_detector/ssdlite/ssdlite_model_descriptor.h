// The SSDLite model's description "Detect.json", read with RapidJSON: input size limits, blob
// names and indices, output channel counts, the score threshold and the anchors of each stride.
// A key present with another JSON type counts as absent; no description can make a getter
// throw, assert or write past an output.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <vector>

namespace HVF {

class SSDLiteModelDescriptor {
 public:
  SSDLiteModelDescriptor() = default;

  // `folder` ends with '/'. A file that cannot be read or parsed stores last error 19.
  bool Initialize(const std::string& folder);

  // Unless noted, a getter on a description that is not initialised logs "non-initialized".
  bool GetNetInOutName(std::string* input, std::string* reg_16, std::string* reg_32,
                       std::string* reg_64, std::string* cls_16, std::string* cls_32,
                       std::string* cls_64) const;
  bool GetNetOutChannel(uint32_t* reg_nc_16, uint32_t* reg_nc_32, uint32_t* reg_nc_64,
                        uint32_t* cls_nc_16, uint32_t* cls_nc_32, uint32_t* cls_nc_64) const;
  // Only a JSON number with a fraction or an exponent, within the float range.
  bool GetThreshold(float* threshold) const;
  // "non-inited" when not initialised.
  bool GetInputSizeParameters(int32_t* min_size, int32_t* max_size, int32_t* stride) const;
  // Fills `counts` and `strides` with `stride_count` entries and `sizes[i]` with counts[i]
  // anchor sides. On a bad element the outputs keep what was filled before it.
  bool GetAnchorSettings(uint32_t stride_count, std::vector<int32_t>* counts,
                         std::vector<int32_t>* strides,
                         std::vector<std::vector<int32_t>>* sizes) const;
  // Exact bytes of `name`; "non-inited" when not initialised.
  bool GetNameToID(const std::string& name, uint32_t* index) const;

  // Offered by the format; nothing in the system reads them.
  bool GetModelName(std::string* name) const;
  bool GetBatchSize(uint32_t* batch_size) const;  // 1 when absent
  bool GetColorType(int32_t* color_type) const;
  bool GetIsDoSoftmax(bool* value) const;                    // never fails
  bool GetNeedDebugMode(bool* value) const;                  // never fails
  bool GetSupportDsp(bool* value) const;                     // never fails
  bool GetSupportInputSameNormalization(bool* value) const;  // "non-inited"

 private:
  bool CheckInitialized(const char* caller, const char* message) const;
  // The "SDL" object, or null after logging "no SDL object" in the name of `caller`.
  const rapidjson::Value* SdlObject(const char* caller) const;
  bool ReadOptionalBool(const char* key, bool* value) const;

  bool inited_ = false;
  rapidjson::Document document_;
};

}  // namespace HVF
