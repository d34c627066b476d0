// The set-up steps every box detector (faces, persons, objects) takes in the same order and with
// the same lines before its engine starts: the engine and the model folder it names, the model
// description with its score threshold, and the range of network input sizes. Lines are logged
// at the detector's own site.
#pragma once

#include <string>

#include "hv_utility/logging/debug_log_string.h"
#include "ondra/common/log_site.h"

namespace HVF {

// create_ie(&folder_name) makes the engine and names its folder; get_model_path(folder_name,
// &model_path) looks the model up in that folder.
template <typename CreateIe, typename GetModelPath>
bool FindBoxDetectorModel(const LogSite& site, CreateIe create_ie, GetModelPath get_model_path,
                          std::string* model_path) {
  std::string folder_name;
  if (!create_ie(&folder_name)) {
    HV_LOG_AT(site, ERROR) << "failed in CreateIE";
    return false;
  }
  HV_LOG_AT(site, INFO) << "use ie :" << folder_name;
  if (!get_model_path(folder_name, model_path)) {
    HV_LOG_AT(site, ERROR) << ::hv_utility::FormatLogText("failed to get %s path",
                                                          folder_name.c_str());
    return false;
  }
  return true;
}

template <typename Descriptor>
bool LoadBoxDetectorDescription(const LogSite& site, const std::string& model_path,
                                Descriptor* descriptor, float* threshold) {
  if (!descriptor->Initialize(model_path)) {
    HV_LOG_AT(site, ERROR) << "failed in model_descriptor_.Initialize";
    return false;
  }
  if (!descriptor->GetThreshold(threshold)) {
    HV_LOG_AT(site, ERROR) << "failed in model_descriptor_.GetThreshold";
    return false;
  }
  return true;
}

// The description as above, with the range of input sizes the network takes.
template <typename Descriptor, typename Size>
bool LoadBoxDetectorDescription(const LogSite& site, const std::string& model_path,
                                Descriptor* descriptor, float* threshold, Size* min_size,
                                Size* max_size, Size* size_stride) {
  if (!LoadBoxDetectorDescription(site, model_path, descriptor, threshold)) return false;
  if (!descriptor->GetInputSizeParameters(min_size, max_size, size_stride)) {
    HV_LOG_AT(site, ERROR) << "failed in model_descriptor_.GetInputSizeParameters";
    return false;
  }
  return true;
}

}  // namespace HVF
