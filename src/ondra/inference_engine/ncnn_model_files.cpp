/*
 * Brings up an ncnn network from a model folder and checks the blob indices its description gives.
 * LoadScrambledNetwork looks for both files, un-scrambles and loads the description, then the
 * weights, and last lets the caller's callback check the blobs. Such a callback can build on the
 * helpers below: text is parsed to an index, and the index is compared with the network's own
 * input and output lists. Faults in a blob field are logged and stored as the same last error as a
 * blob the network lacks.
 */
#include "ondra/inference_engine/ncnn_model_files.h"

#include <net.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <system_error>
#include <thread>
#include <vector>

#include "hv_utility/file/path.h"
#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/last_error.h"
#include "hv_utility/logging/log_from.h"
#include "ondra/inference_engine/encrypted_file.h"
#include "ondra/inference_engine/network_param_loader.h"

namespace HVF {

int ResolveNcnnThreadCount(uint32_t configured) {
  // The cap keeps a setting above INT_MAX from turning negative in the cast.
  if (configured != 0) return static_cast<int>(std::min<uint32_t>(configured, INT_MAX));
  const unsigned count = std::thread::hardware_concurrency();
  // The standard library may answer 0 when it cannot tell the number of cores; one thread is used
  // then.
  return count == 0 ? 1 : static_cast<int>(std::min<unsigned>(count, INT_MAX));
}

bool LoadScrambledNetwork(const char* operation, const std::string& folder, const char* param_name,
                          const char* weight_name, EncryptedFile* param_file, ncnn::Net* net,
                          const std::function<bool()>& blobs_known) {
  // Plain concatenation: the folder must already end in its path separator.
  const std::string weight_path = folder + weight_name;
  const std::string param_path = folder + param_name;
  if (!hv_utility::fileutils::Path::exists(weight_path)) {
    HV_LOGF_FROM(operation, ERROR, "network weight doesn't exist, path = %s", weight_path.c_str());
    hv_utility::LastError::Set(hv_utility::LastError::kNetworkFileMissing);
    return false;
  }
  if (!hv_utility::fileutils::Path::exists(param_path)) {
    HV_LOGF_FROM(operation, ERROR, "network file doesn't exist, path = %s", param_path.c_str());
    hv_utility::LastError::Set(hv_utility::LastError::kNetworkFileMissing);
    return false;
  }
  if (!param_file->Initialize(param_path)) {
    HV_LOGF_FROM(operation, ERROR, "failed in param_file_.Initialize, %s", param_path.c_str());
    return false;
  }
  // Checked against its length first: a short or corrupt description fails even where the
  // runtime would have taken part of it.
  if (!LoadNetworkParam(param_file->GetPlainData(), param_file->GetPlainDataSize(), net)) {
    HV_LOG_FROM(operation, ERROR) << "failed in net_.load_param";
    return false;
  }
  if (net->load_model(weight_path.c_str()) != 0) {
    HV_LOG_FROM(operation, ERROR) << "failed in net_.load_model";
    return false;
  }
  // Asked last because the network's blobs are known only once it is loaded. The callback logs the
  // details, so only the last error is stored here.
  if (!blobs_known()) {
    hv_utility::LastError::Set(hv_utility::LastError::kModelDescMissing);
    return false;
  }
  return true;
}

// Takes 64 bits so that a value beyond the int range is compared as it is and not narrowed into a
// valid index.
bool IsNetworkBlobIndex(const ncnn::Net& net, int64_t index) {
  return index >= 0 && index < static_cast<int64_t>(net.blobs().size());
}

namespace {

bool Holds(const std::vector<int>& indices, int64_t index) {
  return std::find(indices.begin(), indices.end(), index) != indices.end();
}

std::string IndexList(const std::vector<int>& indices) {
  if (indices.empty()) return "none";
  std::string text;
  for (int index : indices) text += (text.empty() ? "" : ", ") + std::to_string(index);
  return text;
}

}  // namespace

std::string NetworkBlobRoleFault(const ncnn::Net& net, int64_t index, NetworkBlobRole role) {
  if (!IsNetworkBlobIndex(net, index)) return "blob count = " + std::to_string(net.blobs().size());
  const std::vector<int>& inputs = net.input_indexes();
  if (role == NetworkBlobRole::kInput) {
    if (Holds(inputs, index)) return "";
    return "it is no input of the network, whose inputs are " + IndexList(inputs);
  }
  // The runtime counts an input that no layer takes in among the outputs too.
  std::vector<int> outputs;
  // With inputs {0} and runtime outputs {0, 5}, only 5 remains, so index 0 is refused as an
  // output.
  for (int output : net.output_indexes()) {
    if (!Holds(inputs, output)) outputs.push_back(output);
  }
  if (Holds(outputs, index)) return "";
  return "it is no output of the network, whose outputs are " + IndexList(outputs);
}

bool RefuseBlobField(const char* operation, const std::string& field, const std::string& why) {
  HV_LOGF_FROM(operation, ERROR, "the description's %s names no blob: %s", field.c_str(),
               why.c_str());
  hv_utility::LastError::Set(hv_utility::LastError::kModelDescMissing);
  return false;
}

bool ReadBlobIndexText(const char* operation, const std::string& field, const std::string& text,
                       int* index) {
  // The cast matters: isspace is undefined for negative values, which a plain char may hold for
  // bytes above 127.
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  const char* begin = std::find_if_not(text.data(), text.data() + text.size(), is_space);
  const char* end = text.data() + text.size();
  while (end > begin && is_space(end[-1])) --end;
  // The sign is remembered and stepped over, so " +12 " is parsed as 12 and "-3" as 3 with the
  // flag set.
  const bool negative = begin != end && *begin == '-';
  if (begin != end && (*begin == '+' || *begin == '-')) ++begin;
  const std::string quoted = "\"" + text + "\"";
  // Digits only from here: from_chars would take a second minus sign.
  unsigned value = 0;
  const std::from_chars_result read = std::from_chars(begin, end, value);
  // Catches text of the wrong form: "1.5" stops at the point, short of the end, and "--3" has no
  // digit after its first sign. A run of digits too long for the type is consumed whole and falls
  // to the range check below.
  if (begin == end || !std::isdigit(static_cast<unsigned char>(*begin)) || read.ptr != end) {
    return RefuseBlobField(operation, field, quoted + " is no decimal integer");
  }
  // "-0" passes as 0 while "-3" is refused. 2147483648 fits the unsigned value but exceeds
  // INT_MAX, so it is refused too.
  if (read.ec != std::errc() || value > static_cast<unsigned>(INT_MAX) ||
      (negative && value != 0)) {
    return RefuseBlobField(operation, field, quoted + " is out of range");
  }
  *index = static_cast<int>(value);
  return true;
}

}  // namespace HVF
