/*
 * Loads the YOLOX object model's description and reads the network's input and output names from
 * it.
 */
#include "ondra/object_detector/yolox_object/yolox_object_model_descriptor.h"

#include "hv_utility/logging/log_message.h"

namespace HVF {

// The file name is appended without a separator, so "m/" gives "m/ylxo.json".
bool YoloXObjectModelDescriptor::Initialize(const std::string& model_path) {
  return Load(model_path, model_path + "ylxo.json");
}

// Both names are read into locals first, so a failure leaves the caller's strings unchanged.
bool YoloXObjectModelDescriptor::GetNetInOutName(std::string* input_name,
                                                 std::string* output_name) const {
  if (!CheckInitialized(__func__)) return false;
  std::string input;
  std::string output;
  if (!description().GetText("input_name", &input)) {
    HV_LOG(ERROR) << "invalid desc, no input name";
    return false;
  }
  if (!description().GetText("output_name", &output)) {
    HV_LOG(ERROR) << "invalid desc, no output name";
    return false;
  }
  *input_name = input;
  *output_name = output;
  return true;
}

}  // namespace HVF
