/*
 * Holds one parsed YOLOX description and answers typed questions about it, such as batch sizes,
 * threshold and strides. Load must succeed first: until then, and again after Finalize, the
 * getters log "non-inited" and return false. Once loaded, a getter reads its keys from
 * description_ on each call, so a missing key shows up when it is asked for and not during Load.
 */
#include "ondra/common/yolox_model_description.h"

#include "hv_utility/logging/log_message.h"
#include "hv_utility/logging/log_from.h"

namespace HVF {

bool YoloXModelDescription::Load(const std::string& model_path,
                                 const std::string& description_path) {
  // Clearing first means that a failed reload leaves the object uninitialised instead of answering
  // from the previous description.
  Finalize();
  if (!description_.Load(description_path)) {
    // The line is logged under the name "Initialize", not under Load.
    HV_LOGF_FROM("Initialize", ERROR, "failed in ParseJsonFile, path = %s", model_path.c_str());
    return false;
  }
  initialized_ = true;
  return true;
}

bool YoloXModelDescription::Finalize() {
  description_.Clear();
  initialized_ = false;
  return true;
}

// Takes the getter's name, passed as __func__, so that the refusal is logged under the getter and
// not under this helper.
bool YoloXModelDescription::CheckInitialized(const char* caller) const {
  if (initialized_) return true;
  HV_LOG_FROM(caller, ERROR) << "non-inited";
  return false;
}

bool YoloXModelDescription::GetModelName(std::string* name) const {
  if (!CheckInitialized(__func__)) return false;
  if (!description_.GetText("model_name", name)) {
    HV_LOG(ERROR) << "invalid desc, no model name";
    return false;
  }
  return true;
}

bool YoloXModelDescription::GetBatchSize(uint32_t* batch_size) const {
  if (!CheckInitialized(__func__)) return false;
  // The one optional key: without a usable batch_size the model counts as taking one frame at a
  // time, and the call still succeeds.
  if (!description_.GetUnsigned("batch_size", batch_size)) *batch_size = 1;
  return true;
}

bool YoloXModelDescription::GetDynamicBatch(uint32_t* min_batch_size,
                                            uint32_t* max_batch_size) const {
  if (!CheckInitialized(__func__)) return false;
  // Read into locals first, so the caller's values change only when both limits were found.
  uint32_t min_value = 0;
  uint32_t max_value = 0;
  if (!description_.GetUnsigned("min_batch_size", &min_value)) {
    HV_LOG(ERROR) << "no min batch size";
    return false;
  }
  if (!description_.GetUnsigned("max_batch_size", &max_value)) {
    HV_LOG(ERROR) << "no max batch size";
    return false;
  }
  *min_batch_size = min_value;
  *max_batch_size = max_value;
  return true;
}

bool YoloXModelDescription::GetThreshold(float* threshold) const {
  if (!CheckInitialized(__func__)) return false;
  if (!description_.GetFloat("threshold", threshold)) {
    HV_LOG(ERROR) << "no ctdet object";
    return false;
  }
  return true;
}

bool YoloXModelDescription::GetInputSizeParameters(uint32_t* min_size, uint32_t* max_size,
                                                   uint32_t* stride) const {
  if (!CheckInitialized(__func__)) return false;
  // The same all-or-nothing rule for three values: if the stride is missing, the sizes already
  // read are dropped and the outputs stay as they were.
  uint32_t values[3] = {0, 0, 0};
  if (!description_.GetUnsigned("min_input_size", &values[0])) {
    HV_LOG(ERROR) << "no min size";
    return false;
  }
  if (!description_.GetUnsigned("max_input_size", &values[1])) {
    HV_LOG(ERROR) << "no max size";
    return false;
  }
  if (!description_.GetUnsigned("input_size_stride", &values[2])) {
    HV_LOG(ERROR) << "no input stride";
    return false;
  }
  *min_size = values[0];
  *max_size = values[1];
  *stride = values[2];
  return true;
}

bool YoloXModelDescription::GetStrideList(std::vector<uint32_t>* strides) const {
  if (!CheckInitialized(__func__)) return false;
  if (!description_.GetUnsignedList("stride_list", strides)) {
    HV_LOG(ERROR) << "invalid desc, no stride list";
    return false;
  }
  return true;
}

}  // namespace HVF
