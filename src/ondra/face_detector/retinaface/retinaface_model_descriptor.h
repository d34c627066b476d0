// The RetinaFace model's description "Detect.json": score threshold, input size limits, the
// names of the network's input and outputs and the blob index of each name. Every key is checked
// for its type before it is read, so that no description can make a getter throw or read past an
// output; a key of the wrong type fails like a missing one.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace HVF {

class RetinafaceModelDescriptor {
 public:
  RetinafaceModelDescriptor() = default;

  // `folder` ends with '/'. A missing or unparsable file stores last error 19 when missing.
  bool Initialize(const std::string& folder);
  bool Finalize();

  // Read by the detector and the inference class. A getter on a description that is not
  // initialised logs "non-inited" and fails; a failed getter leaves its outputs alone.
  bool GetThreshold(float* threshold) const;
  bool GetInputSizeParameters(uint32_t* min_size, uint32_t* max_size, uint32_t* stride) const;
  // Outputs in the order regression, score, landmark of stride 32, then 16, then 8.
  bool GetNetInOutName(std::string* input, std::string* reg_32, std::string* conf_32,
                       std::string* landmark_32, std::string* reg_16, std::string* conf_16,
                       std::string* landmark_16, std::string* reg_8, std::string* conf_8,
                       std::string* landmark_8) const;
  // The name is matched byte for byte; indices above the int32 range are no index.
  bool GetNameToID(const std::string& name, int32_t* index) const;

  // Further keys of the same file format; nothing in the engine reads them.
  bool GetModelName(std::string* name) const;
  bool GetImageInputName(std::string* name) const;
  bool GetLocOutputName(std::string* name) const;
  bool GetConfOutputName(std::string* name) const;
  bool GetExtensionName(std::string* name) const;
  bool GetInputSize(uint32_t* size) const;
  bool GetBatchSize(uint32_t* batch_size) const;  // 1 when absent
  bool GetDynamicBatch(uint32_t* min_batch_size, uint32_t* max_batch_size) const;
  bool GetCacheSize(uint32_t* cache_size) const;
  bool GetColorType(int32_t* color_type) const;
  bool GetStrideNum(uint32_t* stride_num) const;
  // Every element of "stride_list", replacing the list's content.
  bool GetStrideList(std::vector<uint32_t>* strides) const;
  bool GetTfLiteResizeItemCount(uint32_t* count) const;
  // The first "tflite_resize_item_count" elements of each of the three lists; an array shorter
  // than that count fails with its own message.
  bool GetTfLiteResizeItemArgs(std::vector<uint32_t>* positions, std::vector<uint32_t>* ratios,
                               std::vector<uint32_t>* paddings) const;
  bool GetPreferRawInput(bool* prefer_raw_input) const;
  bool GetModelVersion(uint32_t* version) const;
  bool GetNeedDebugMode(bool* need) const;       // false when absent
  bool GetSupportDSP(bool* support) const;       // false when absent
  bool GetSupportLandmark(bool* support) const;  // true when absent

 private:
  bool CheckInitialized(const char* caller) const;
  // Typed readers of a top-level key; each logs `missing` in the name of `caller` on failure.
  bool ReadString(const char* caller, const char* key, const char* missing, std::string* out) const;
  bool ReadUInt(const char* caller, const char* key, const char* missing, uint32_t* out) const;
  bool ReadBool(const char* caller, const char* key, const char* missing, bool* out) const;
  bool ReadOptionalBool(const char* caller, const char* key, bool fallback, bool* out) const;
  // The first `count` unsigned elements of the array `key`.
  bool ReadUIntArray(const char* caller, const char* key, const char* missing, uint32_t count,
                     std::vector<uint32_t>* out) const;

  bool inited_ = false;
  Json::Value desc_;
};

}  // namespace HVF
