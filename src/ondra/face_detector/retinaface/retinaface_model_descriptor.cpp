/*
 * Loads a model folder's Detect.json into a JSON tree and answers typed questions about it.
 * Initialize drops the previous tree, parses into a local value and sets inited_ last, and the
 * getters test that flag before they look anything up. Fixed keys are looked up through
 * RetinafaceMember, which turns a wrong shape into null, and the type is tested before the
 * conversion because jsoncpp's conversions throw on values they cannot convert. The threshold and
 * the blob names sit inside the "RF" object, the other keys at the top level.
 */
#include "ondra/face_detector/retinaface/retinaface_model_descriptor.h"

#include <cfloat>
#include <cmath>
#include <exception>
#include <limits>

#include "hv_utility/file/path.h"
#include "hv_utility/json/json_utility.h"
#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/last_error.h"
#include "hv_utility/logging/log_message.h"
#include "hv_utility/logging/log_from.h"

namespace HVF {

namespace {

constexpr char kRetinafaceDescFileName[] = "Detect.json";

// Member `key` of `object`; null when `object` is no object or lacks the key, so that a
// description of the wrong shape reads as one with every key absent.
const Json::Value& RetinafaceMember(const Json::Value& object, const char* key) {
  // Static, because the function returns a reference that has to outlive the call.
  static const Json::Value kNull;
  // jsoncpp's find asserts on values such as arrays or strings, so the type is tested before the
  // lookup.
  if (!object.isObject()) return kNull;
  const Json::Value* value = object.find(key, key + std::char_traits<char>::length(key));
  return value == nullptr ? kNull : *value;
}

// A float read from a JSON number of any form; out-of-range values are no float.
bool RetinafaceReadFloat(const Json::Value& value, float* out) {
  // asDouble would also convert a boolean, true becoming 1.0, so booleans are turned away by name.
  // Integers pass: 1 reads as 1.0f.
  if (!value.isNumeric() || value.isBool()) return false;
  const double number = value.asDouble();
  // The range is tested while the number is still a double, since converting a double beyond
  // float's range is undefined behaviour. 1e39 is a finite double but lies above FLT_MAX, about
  // 3.4e38, and is refused here.
  if (!std::isfinite(number) || std::fabs(number) > FLT_MAX) return false;
  *out = static_cast<float>(number);
  return true;
}

}  // namespace

bool RetinafaceModelDescriptor::Initialize(const std::string& folder) {
  // Runs before anything is checked, so a failed reload leaves the descriptor empty and
  // uninitialised instead of still answering from the earlier description.
  Finalize();
  // Joined without a separator: "models/" gives "models/Detect.json", while "models" would give
  // "modelsDetect.json".
  const std::string path = folder + kRetinafaceDescFileName;
  if (!hv_utility::fileutils::Path::exists(path)) {
    HV_LOGF(ERROR, "model desc doesn't exist, path = %s", path.c_str());
    hv_utility::LastError::Set(hv_utility::LastError::kModelDescMissing);
    return false;
  }
  Json::Value desc;
  // Stays false when the parser throws, so an exception and an ordinary parse failure leave
  // through the same branch below.
  bool parsed = false;
  try {
    parsed = hv_utility::ParseJsonFile(path, &desc);
  } catch (const std::exception& error) {
    // jsoncpp throws on input it refuses to nest further; that is a bad file, nothing more.
    HV_LOG(ERROR) << "failed to parse " << path << ": " << error.what();
  }
  if (!parsed) {
    HV_LOGF(ERROR, "failed in ParseJsonFile, path = %s", folder.c_str());
    return false;
  }
  // The members change only after the whole file has parsed. The root's type is not checked: a
  // file holding just an array still initialises, after which getters for required keys fail and
  // those with a fallback return it.
  desc_ = std::move(desc);
  inited_ = true;
  return true;
}

bool RetinafaceModelDescriptor::Finalize() {
  // Assigning a null value frees the whole tree, so references from RetinafaceMember into it must
  // not be kept across this call. The getters hand out copies, which stay valid.
  desc_ = Json::Value();
  inited_ = false;
  return true;
}

// Takes the caller's name because __func__ in here would put this helper into the log instead of
// the getter that was called.
bool RetinafaceModelDescriptor::CheckInitialized(const char* caller) const {
  if (inited_) return true;
  HV_LOG_FROM(caller, ERROR) << "non-inited";
  return false;
}

bool RetinafaceModelDescriptor::GetThreshold(float* threshold) const {
  if (!CheckInitialized(__func__)) return false;
  // A missing "RF" and one of another type both arrive here as a non-object and share one message.
  // Any number that fits a float is accepted as the threshold; no narrower range is enforced.
  const Json::Value& rf = RetinafaceMember(desc_, "RF");
  if (!rf.isObject()) {
    HV_LOG(ERROR) << "no RF object";
    return false;
  }
  float value = 0.0f;
  if (!RetinafaceReadFloat(RetinafaceMember(rf, "threshold"), &value)) {
    HV_LOG(ERROR) << "no threshold";
    return false;
  }
  *threshold = value;
  return true;
}

bool RetinafaceModelDescriptor::GetInputSizeParameters(uint32_t* min_size, uint32_t* max_size,
                                                       uint32_t* stride) const {
  if (!CheckInitialized(__func__)) return false;
  // Collected locally so that the outputs are written together: if "max_input_size" is missing,
  // *min_size keeps its old value although "min_input_size" was read. The || chain stops at the
  // first failure, which leaves a single message in the log.
  uint32_t values[3] = {0, 0, 0};
  if (!ReadUInt(__func__, "min_input_size", "no min input size", &values[0]) ||
      !ReadUInt(__func__, "max_input_size", "no max input size", &values[1]) ||
      !ReadUInt(__func__, "input_size_stride", "no input size stride", &values[2])) {
    return false;
  }
  *min_size = values[0];
  *max_size = values[1];
  *stride = values[2];
  return true;
}

bool RetinafaceModelDescriptor::GetNetInOutName(std::string* input, std::string* reg_32,
                                                std::string* conf_32, std::string* landmark_32,
                                                std::string* reg_16, std::string* conf_16,
                                                std::string* landmark_16, std::string* reg_8,
                                                std::string* conf_8,
                                                std::string* landmark_8) const {
  if (!CheckInitialized(__func__)) return false;
  const Json::Value& rf = RetinafaceMember(desc_, "RF");
  if (!rf.isObject()) {
    HV_LOG(ERROR) << "no pnet object";
    return false;
  }
  // Ties each key to its own message and to the caller's string it fills. The table's order
  // decides what is reported: with "conf_32" and "reg_8" both missing, the loop stops at "conf_32"
  // and logs only that one.
  struct NameEntry {
    const char* key;
    const char* missing;
    std::string* out;
  };
  const NameEntry entries[] = {
      {"input", "no input", input},
      {"reg_32", "no reg for stride 32", reg_32},
      {"conf_32", "no conf for stride 32", conf_32},
      {"landmark_32", "no landmark for stride 32", landmark_32},
      {"reg_16", "no reg for stride 16", reg_16},
      {"conf_16", "no conf for stride 16", conf_16},
      {"landmark_16", "no landmark for stride 16", landmark_16},
      {"reg_8", "no reg for stride 8", reg_8},
      {"conf_8", "no conf for stride 8", conf_8},
      {"landmark_8", "no landmark for stride 8", landmark_8},
  };
  for (const NameEntry& entry : entries) {
    const Json::Value& value = RetinafaceMember(rf, entry.key);
    if (!value.isString()) {
      HV_LOG(ERROR) << entry.missing;
      return false;
    }
    *entry.out = value.asString();
  }
  return true;
}

bool RetinafaceModelDescriptor::GetNameToID(const std::string& name, int32_t* index) const {
  if (!CheckInitialized(__func__)) return false;
  const Json::Value& ids = RetinafaceMember(desc_, "name_to_id");
  if (!ids.isObject()) {
    HV_LOG(ERROR) << "invalid desc, no name to id";
    return false;
  }
  // Searches by pointer range instead of through RetinafaceMember, which takes a C string and
  // would end the name at an embedded zero byte.
  const Json::Value* value = ids.find(name.data(), name.data() + name.size());
  // The upper limit keeps the cast below from producing a negative index. 7 is accepted and -1 is
  // no unsigned number; 2147483648 fits uint32 but is one above the int32 maximum, so it is
  // refused too. An absent name and an unusable index share one message.
  if (value == nullptr || !value->isUInt() ||
      value->asUInt() > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    HV_LOG(ERROR) << "invalid desc, name not existed";
    return false;
  }
  *index = static_cast<int32_t>(value->asUInt());
  return true;
}

bool RetinafaceModelDescriptor::GetModelName(std::string* name) const {
  // The && keeps the log to one cause: on an uninitialised descriptor ReadString is not reached,
  // so "non-inited" is not followed by a message about a missing key. The other one-line getters
  // are built the same way.
  return CheckInitialized(__func__) &&
         ReadString(__func__, "model_name", "invalid desc, no model name", name);
}

bool RetinafaceModelDescriptor::GetImageInputName(std::string* name) const {
  return CheckInitialized(__func__) &&
         ReadString(__func__, "image_input_name", "invalid desc, no image input name", name);
}

bool RetinafaceModelDescriptor::GetLocOutputName(std::string* name) const {
  return CheckInitialized(__func__) &&
         ReadString(__func__, "loc_output_name", "invalid desc, no loc output name", name);
}

bool RetinafaceModelDescriptor::GetConfOutputName(std::string* name) const {
  return CheckInitialized(__func__) &&
         ReadString(__func__, "conf_output_name", "invalid desc, no conf output name", name);
}

bool RetinafaceModelDescriptor::GetExtensionName(std::string* name) const {
  return CheckInitialized(__func__) &&
         ReadString(__func__, "cpu_extension_name", "no cpu extension name", name);
}

bool RetinafaceModelDescriptor::GetInputSize(uint32_t* size) const {
  return CheckInitialized(__func__) && ReadUInt(__func__, "image_size", "no image size", size);
}

bool RetinafaceModelDescriptor::GetBatchSize(uint32_t* batch_size) const {
  if (!CheckInitialized(__func__)) return false;
  // The fallback covers a wrong type as well as an absent key: "4" in quotes or -2 reads as 1
  // without a log entry. The call fails only on an uninitialised descriptor.
  const Json::Value& value = RetinafaceMember(desc_, "batch_size");
  *batch_size = value.isUInt() ? value.asUInt() : 1;
  return true;
}

bool RetinafaceModelDescriptor::GetDynamicBatch(uint32_t* min_batch_size,
                                                uint32_t* max_batch_size) const {
  if (!CheckInitialized(__func__)) return false;
  // Both limits are read into locals first, so a missing maximum does not leave the caller with a
  // new minimum beside an old maximum.
  uint32_t min_value = 0;
  uint32_t max_value = 0;
  if (!ReadUInt(__func__, "min_batch_size", "no min batch size", &min_value) ||
      !ReadUInt(__func__, "max_batch_size", "no max batch size", &max_value)) {
    return false;
  }
  *min_batch_size = min_value;
  *max_batch_size = max_value;
  return true;
}

bool RetinafaceModelDescriptor::GetCacheSize(uint32_t* cache_size) const {
  return CheckInitialized(__func__) &&
         ReadUInt(__func__, "cache_size", "no cache size", cache_size);
}

bool RetinafaceModelDescriptor::GetColorType(int32_t* color_type) const {
  if (!CheckInitialized(__func__)) return false;
  const Json::Value& value = RetinafaceMember(desc_, "color_type");
  // Read as a signed number, so negative values pass here, unlike in the getters built on
  // ReadUInt.
  if (!value.isInt()) {
    HV_LOG(ERROR) << "no color type";
    return false;
  }
  *color_type = value.asInt();
  return true;
}

bool RetinafaceModelDescriptor::GetStrideNum(uint32_t* stride_num) const {
  return CheckInitialized(__func__) &&
         ReadUInt(__func__, "stride_num", "no stride num", stride_num);
}

bool RetinafaceModelDescriptor::GetStrideList(std::vector<uint32_t>* strides) const {
  if (!CheckInitialized(__func__)) return false;
  const Json::Value& list = RetinafaceMember(desc_, "stride_list");
  // Passing the array's own length makes ReadUIntArray demand and copy each element. A value that
  // is no array gives 0 and is then refused there by its type, whereas an empty array succeeds
  // with an empty list.
  const uint32_t count = list.isArray() ? list.size() : 0;
  return ReadUIntArray(__func__, "stride_list", "no stride list", count, strides);
}

bool RetinafaceModelDescriptor::GetTfLiteResizeItemCount(uint32_t* count) const {
  return CheckInitialized(__func__) &&
         ReadUInt(__func__, "tflite_resize_item_count", "no tflite resize item count", count);
}

bool RetinafaceModelDescriptor::GetTfLiteResizeItemArgs(std::vector<uint32_t>* positions,
                                                        std::vector<uint32_t>* ratios,
                                                        std::vector<uint32_t>* paddings) const {
  if (!CheckInitialized(__func__)) return false;
  // One count from the file governs all three lists. With a count of 2, a list of three yields its
  // first two elements and a list of one fails. With a count of 0 the three arrays must still be
  // present.
  uint32_t count = 0;
  if (!ReadUInt(__func__, "tflite_resize_item_count", "no tflite resize item count", &count)) {
    return false;
  }
  return ReadUIntArray(__func__, "tflite_resize_item_position_list",
                       "no tflite resize item position list", count, positions) &&
         ReadUIntArray(__func__, "tflite_resize_item_ratio_list",
                       "no tflite resize item ratio list", count, ratios) &&
         ReadUIntArray(__func__, "tflite_resize_item_padding_list",
                       "no tflite resize item padding list", count, paddings);
}

bool RetinafaceModelDescriptor::GetPreferRawInput(bool* prefer_raw_input) const {
  return CheckInitialized(__func__) &&
         ReadBool(__func__, "prefer_raw_input", "no prefer raw input", prefer_raw_input);
}

bool RetinafaceModelDescriptor::GetModelVersion(uint32_t* version) const {
  return CheckInitialized(__func__) &&
         ReadUInt(__func__, "model_version", "no model version", version);
}

bool RetinafaceModelDescriptor::GetNeedDebugMode(bool* need) const {
  // No CheckInitialized here, because ReadOptionalBool makes that check itself under the name
  // passed to it.
  return ReadOptionalBool(__func__, "need_debug_mode", false, need);
}

bool RetinafaceModelDescriptor::GetSupportDSP(bool* support) const {
  return ReadOptionalBool(__func__, "support_dsp", false, support);
}

bool RetinafaceModelDescriptor::GetSupportLandmark(bool* support) const {
  // Only a JSON false turns this off; a 0 is no boolean and gives the fallback, true.
  return ReadOptionalBool(__func__, "support_landmark", true, support);
}

// Like ReadUInt, ReadBool and ReadUIntArray, this does not test inited_; the public getters do so
// first. An empty string counts as present.
bool RetinafaceModelDescriptor::ReadString(const char* caller, const char* key, const char* missing,
                                           std::string* out) const {
  const Json::Value& value = RetinafaceMember(desc_, key);
  if (!value.isString()) {
    HV_LOG_FROM(caller, ERROR) << missing;
    return false;
  }
  *out = value.asString();
  return true;
}

bool RetinafaceModelDescriptor::ReadUInt(const char* caller, const char* key, const char* missing,
                                         uint32_t* out) const {
  const Json::Value& value = RetinafaceMember(desc_, key);
  // Judged by value, not by spelling: 640 and 640.0 pass, while -1, 640.5 and "640" in quotes
  // fail.
  if (!value.isUInt()) {
    HV_LOG_FROM(caller, ERROR) << missing;
    return false;
  }
  *out = value.asUInt();
  return true;
}

bool RetinafaceModelDescriptor::ReadBool(const char* caller, const char* key, const char* missing,
                                         bool* out) const {
  const Json::Value& value = RetinafaceMember(desc_, key);
  // Numbers are not taken for booleans, so 0 and 1 fail here.
  if (!value.isBool()) {
    HV_LOG_FROM(caller, ERROR) << missing;
    return false;
  }
  *out = value.asBool();
  return true;
}

bool RetinafaceModelDescriptor::ReadOptionalBool(const char* caller, const char* key, bool fallback,
                                                 bool* out) const {
  // The one way to fail. An absent key or one of another type silently gives `fallback`.
  if (!CheckInitialized(caller)) return false;
  const Json::Value& value = RetinafaceMember(desc_, key);
  *out = value.isBool() ? value.asBool() : fallback;
  return true;
}

bool RetinafaceModelDescriptor::ReadUIntArray(const char* caller, const char* key,
                                              const char* missing, uint32_t count,
                                              std::vector<uint32_t>* out) const {
  const Json::Value& list = RetinafaceMember(desc_, key);
  // The type comes first because size() would also count the members of an object. Only the first
  // `count` elements are examined: [8, 16, "x"] passes for a count of 2 and fails for 3.
  bool valid = list.isArray() && list.size() >= count;
  // `valid` stands in the loop condition so that list[i] is not evaluated on a value that is no
  // array or is too short.
  for (Json::ArrayIndex i = 0; valid && i < count; ++i) valid = list[i].isUInt();
  if (!valid) {
    HV_LOG_FROM(caller, ERROR) << missing;
    return false;
  }
  // Reached only after the needed elements have passed, so a refused array leaves the caller's
  // vector as it was.
  out->clear();
  for (Json::ArrayIndex i = 0; i < count; ++i) out->push_back(list[i].asUInt());
  return true;
}

}  // namespace HVF
