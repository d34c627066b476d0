/*
 * Loads a CenterNet model's JSON description and hands out its values one at a time. Initialize
 * parses the file into description_ and sets initialized_, the flag that a getter checks before it
 * looks anything up. Model-wide values are read from the top level, network settings from the
 * nested "ctdet" object. No key is checked at load, so a missing one shows up only when its getter
 * is called.
 */
#include "ondra/person_detector/centernet/centernet_model_descriptor.h"

#include "hv_utility/logging/log_message.h"
#include "hv_utility/logging/log_from.h"

namespace HVF {

bool CenternetModelDescriptor::Initialize(const std::string& model_folder) {
  // Drops the previous model first, so a failed reload leaves the getters refusing instead of
  // answering from the old description.
  Finalize();
  if (!description_.Load(model_folder + "/PersonDetector.json")) {
    HV_LOGF(ERROR, "failed in ParseJsonFile, path = %s", model_folder.c_str());
    return false;
  }
  initialized_ = true;
  return true;
}

bool CenternetModelDescriptor::Finalize() {
  description_.Clear();
  initialized_ = false;
  return true;
}

// `caller` is the public getter's __func__, so the log line names that getter and not this helper.
bool CenternetModelDescriptor::CheckInitialized(const char* caller) const {
  if (initialized_) return true;
  HV_LOG_FROM(caller, ERROR) << "non-inited";
  return false;
}

const Json::Value* CenternetModelDescriptor::Ctdet(const char* caller) const {
  const Json::Value* ctdet = description_.FindObject("ctdet");
  if (ctdet == nullptr) HV_LOG_FROM(caller, ERROR) << "no ctdet object";
  return ctdet;
}

// Shared path of the unsigned "ctdet" getters. Each of the three ways to fail logs one error: not
// initialized, no "ctdet", or `missing` for the key itself.
bool CenternetModelDescriptor::GetCtdetUnsigned(const char* caller, const char* key,
                                                const char* missing, uint32_t* out) const {
  if (!CheckInitialized(caller)) return false;
  const Json::Value* ctdet = Ctdet(caller);
  if (ctdet == nullptr) return false;
  if (!description_.GetUnsigned(key, out, ctdet)) {
    HV_LOG_FROM(caller, ERROR) << missing;
    return false;
  }
  return true;
}

bool CenternetModelDescriptor::GetModelVersion(uint32_t* version) const {
  if (!CheckInitialized(__func__)) return false;
  if (!description_.GetUnsigned("model_version", version)) {
    HV_LOG(ERROR) << "no model version";
    return false;
  }
  return true;
}

bool CenternetModelDescriptor::GetBatchSize(uint32_t* batch_size) const {
  if (!CheckInitialized(__func__)) return false;
  // The one key whose failed read is no error: nothing is logged and the call succeeds, so a
  // caller can't tell this default from a stated 1.
  if (!description_.GetUnsigned("batch_size", batch_size)) *batch_size = 1;
  return true;
}

bool CenternetModelDescriptor::GetModelName(std::string* name) const {
  if (!CheckInitialized(__func__)) return false;
  if (!description_.GetText("model_name", name)) {
    HV_LOG(ERROR) << "invalid desc, no model name";
    return false;
  }
  return true;
}

bool CenternetModelDescriptor::GetInputName(std::string* name) const {
  if (!CheckInitialized(__func__)) return false;
  const Json::Value* ctdet = Ctdet(__func__);
  if (ctdet == nullptr) return false;
  if (!description_.GetText("input", name, ctdet)) {
    HV_LOG(ERROR) << "no input name";
    return false;
  }
  return true;
}

bool CenternetModelDescriptor::GetThreshold(float* threshold) const {
  if (!CheckInitialized(__func__)) return false;
  const Json::Value* ctdet = Ctdet(__func__);
  if (ctdet == nullptr) return false;
  if (!description_.GetFloat("threshold", threshold, ctdet)) {
    HV_LOG(ERROR) << "no threshold";
    return false;
  }
  return true;
}

bool CenternetModelDescriptor::GetStride(uint32_t* stride) const {
  return GetCtdetUnsigned(__func__, "stride", "no stride", stride);
}

bool CenternetModelDescriptor::GetKernelSize(uint32_t* kernel_size) const {
  return GetCtdetUnsigned(__func__, "kernel_size", "no stride", kernel_size);
}

bool CenternetModelDescriptor::GetInputImageHeight(uint32_t* height) const {
  return GetCtdetUnsigned(__func__, "image_height", "no image_height", height);
}

// Zero counts as a readable width here; CenternetDetector refuses it later as an invalid network
// input size.
bool CenternetModelDescriptor::GetInputImageWidth(uint32_t* width) const {
  return GetCtdetUnsigned(__func__, "image_width", "no image_width", width);
}

}  // namespace HVF
