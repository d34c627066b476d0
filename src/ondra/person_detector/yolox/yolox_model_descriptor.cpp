/*
 * Reads the output names and strides of a YOLOX person model from its loaded description. Both
 * getters first check that the description is loaded, then go through one shared reader that
 * fetches the three head lists together and compares their lengths. They work on local variables
 * and hand over the values only when everything succeeded, so the caller's outputs stay unchanged
 * on failure.
 */
#include "ondra/person_detector/yolox/yolox_model_descriptor.h"

#include "hv_utility/logging/log_message.h"
#include "hv_utility/logging/log_from.h"

namespace HVF {

bool YoloXModelDescriptor::Initialize(const std::string& model_folder) {
  return Load(model_folder, model_folder + "/ylx.json");
}

// Entry i of the three lists describes one head, so unequal lengths are refused: 3 confidence
// names, 2 regression names and 3 strides fail. Lists read before a failure stay filled, which is
// why callers pass temporaries. The caller's name is used for the log entries.
bool YoloXModelDescriptor::ReadHeads(const char* caller, std::vector<std::string>* conf_names,
                                     std::vector<std::string>* reg_names,
                                     std::vector<uint32_t>* strides) const {
  if (!description().GetTextList("conf_name_list", conf_names)) {
    HV_LOG_FROM(caller, ERROR) << "invalid desc, no conf name list";
    return false;
  }
  if (!description().GetTextList("reg_name_list", reg_names)) {
    HV_LOG_FROM(caller, ERROR) << "invalid desc, no reg name list";
    return false;
  }
  if (!description().GetUnsignedList("stride_list", strides)) {
    HV_LOG_FROM(caller, ERROR) << "invalid desc, no stride list";
    return false;
  }
  if (conf_names->size() != strides->size() || reg_names->size() != strides->size()) {
    HV_LOGF_FROM(caller, ERROR, "invalid conf / reg / stride list size  %zu, %zu, %zu",
                 conf_names->size(), reg_names->size(), strides->size());
    return false;
  }
  return true;
}

bool YoloXModelDescriptor::GetNetInOutName(std::string* input_name,
                                           std::vector<std::string>* conf_names,
                                           std::vector<std::string>* reg_names) const {
  if (!CheckInitialized(__func__)) return false;
  std::string input;
  if (!description().GetText("input_name", &input)) {
    HV_LOG(ERROR) << "invalid desc, no input name";
    return false;
  }
  std::vector<std::string> conf;
  std::vector<std::string> reg;
  // The strides aren't returned, but reading them lets the names be checked against their number.
  std::vector<uint32_t> strides;
  if (!ReadHeads(__func__, &conf, &reg, &strides)) return false;
  *input_name = input;
  *conf_names = std::move(conf);
  *reg_names = std::move(reg);
  return true;
}

bool YoloXModelDescriptor::GetStrideList(std::vector<uint32_t>* strides) const {
  if (!CheckInitialized(__func__)) return false;
  // The names are discarded; they are read so that a stride list without matching outputs is
  // refused here too.
  std::vector<std::string> conf;
  std::vector<std::string> reg;
  std::vector<uint32_t> list;
  if (!ReadHeads(__func__, &conf, &reg, &list)) return false;
  *strides = std::move(list);
  return true;
}

}  // namespace HVF
