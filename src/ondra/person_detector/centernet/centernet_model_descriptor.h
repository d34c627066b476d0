// The description "PersonDetector.json" of a CenterNet person model; its network settings sit in
// the object "ctdet". Every getter logs "non-inited" and fails before Initialize succeeded, and
// leaves its output untouched whenever it fails.
#pragma once

#include <cstdint>
#include <string>

#include "ondra/common/json_description.h"

namespace HVF {

class CenternetModelDescriptor {
 public:
  CenternetModelDescriptor() = default;
  ~CenternetModelDescriptor() { Finalize(); }
  CenternetModelDescriptor(const CenternetModelDescriptor&) = delete;
  CenternetModelDescriptor& operator=(const CenternetModelDescriptor&) = delete;

  // Reads "<model_folder>/PersonDetector.json".
  bool Initialize(const std::string& model_folder);
  bool Finalize();

  bool GetModelVersion(uint32_t* version) const;
  // 1 when the description names none.
  bool GetBatchSize(uint32_t* batch_size) const;
  bool GetModelName(std::string* name) const;
  bool GetInputName(std::string* name) const;
  bool GetThreshold(float* threshold) const;
  bool GetStride(uint32_t* stride) const;
  bool GetKernelSize(uint32_t* kernel_size) const;
  bool GetInputImageHeight(uint32_t* height) const;
  bool GetInputImageWidth(uint32_t* width) const;

 private:
  bool CheckInitialized(const char* caller) const;
  // The "ctdet" object, or null after logging its absence under `caller`.
  const Json::Value* Ctdet(const char* caller) const;
  bool GetCtdetUnsigned(const char* caller, const char* key, const char* missing,
                        uint32_t* out) const;

  bool initialized_ = false;
  JsonDescription description_;
};

}  // namespace HVF
