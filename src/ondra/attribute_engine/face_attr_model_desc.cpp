/*
 * Loads one model's entries from an engine description file and a general one, then hands out
 * their values through typed getters. Initialize copies both entries out of the parsed files, and
 * the getters look keys up in those copies and check the JSON type before converting. A missing or
 * mistyped key either fails with a log line or yields a default, depending on the getter. Since
 * Initialize also succeeds when a file has no entry for the model, a caller that needs the model
 * asks CheckModelEntries afterwards. The free functions at the end normalise network outputs in
 * place and test pointer lists for null.
 */
#include "ondra/attribute_engine/face_attr_model_desc.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "hv_utility/file/path.h"
#include "hv_utility/json/json_utility.h"
#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/last_error.h"
#include "hv_utility/logging/log_from.h"
#include "hv_utility/logging/log_message.h"

namespace HVF {

namespace {

constexpr char kDescFileName[] = "FaceAttr.json";

// Member `key` of a description; null when the description is not an object or lacks the key,
// so that a description of the wrong shape reads as one with every key absent.
const Json::Value& Member(const Json::Value& desc, const char* key) {
  // Static because the function returns a reference, which must outlive the call.
  static const Json::Value kNull;
  // JsonCpp's keyed lookup is only defined for objects and null, so an array or a string must be
  // turned away before it.
  if (!desc.isObject()) return kNull;
  return desc[key];
}

// The bool test keeps true and false from being read as 1 and 0.
bool IsNumber(const Json::Value& value) { return value.isNumeric() && !value.isBool(); }

// The model's member of a parsed file, or null.
Json::Value ModelMember(const Json::Value& root, const std::string& model_name) {
  // The object test comes first because isMember may not be asked of an array or a scalar. The
  // result is a copy, so it outlives the parsed root.
  if (!root.isObject() || !root.isMember(model_name)) return Json::Value();
  return root[model_name];
}

}  // namespace

// A missing file stores a last error and logs; a file that does not parse is only logged here. The
// engine file is handled first, so when both are absent the log names that one.
bool FaceAttrModelDesc::Initialize(const std::string& ie_folder, const std::string& general_folder,
                                   const std::string& model_name) {
  // State is reset before any file is touched, so a failed repeat call leaves the object reporting
  // "non-inited" instead of passing for the earlier model.
  ie_desc_ = Json::Value();
  initialized_ = false;
  file_without_model_.clear();

  const std::string ie_path = ie_folder + kDescFileName;
  if (!hv_utility::fileutils::Path::exists(ie_path)) {
    HV_LOGF(ERROR, "ie model desc doesn't exist, path = %s", ie_path.c_str());
    hv_utility::LastError::Set(hv_utility::LastError::kModelDescMissing);
    return false;
  }
  Json::Value ie_root;
  if (!hv_utility::ParseJsonFile(ie_path, &ie_root)) {
    HV_LOG(ERROR) << "failed to parse ie desc";
    return false;
  }
  ie_desc_ = ModelMember(ie_root, model_name);

  const std::string general_path = general_folder + kDescFileName;
  if (!hv_utility::fileutils::Path::exists(general_path)) {
    HV_LOGF(ERROR, "general model desc doesn't exist, path = %s", general_path.c_str());
    hv_utility::LastError::Set(hv_utility::LastError::kModelDescMissing);
    return false;
  }
  Json::Value general_root;
  if (!hv_utility::ParseJsonFile(general_path, &general_root)) {
    HV_LOG(ERROR) << "failed to parse general desc";
    return false;
  }
  general_desc_ = ModelMember(general_root, model_name);
  // An entry that exists but is not an object, such as a string, counts as missing too. When both
  // files lack the model, only the engine file's path is kept.
  if (!ie_desc_.isObject()) {
    file_without_model_ = ie_path;
  } else if (!general_desc_.isObject()) {
    file_without_model_ = general_path;
  }
  model_name_ = model_name;
  model_folder_ = ie_folder + model_name + "/";
  // Set last, once both files have been parsed; each earlier return leaves it false.
  initialized_ = true;
  return true;
}

bool FaceAttrModelDesc::Finalize() {
  ie_desc_ = Json::Value();
  initialized_ = false;
  return true;
}

// Reports what Initialize merely recorded, so the log line and the last error arise only for
// callers that cannot do without the model.
bool FaceAttrModelDesc::CheckModelEntries() const {
  if (!CheckInitialized(__func__)) return false;
  if (file_without_model_.empty()) return true;
  HV_LOGF(ERROR, "no entry for model %s in %s", model_name_.c_str(), file_without_model_.c_str());
  hv_utility::LastError::Set(hv_utility::LastError::kModelDescMissing);
  return false;
}

// `caller` is the getter's own __func__, so that the log names the getter that was called and not
// this helper.
bool FaceAttrModelDesc::CheckInitialized(const char* caller) const {
  if (initialized_) return true;
  HV_LOG_FROM(caller, ERROR) << "non-inited";
  return false;
}

// A value of another type, such as 1 or "true", is treated like an absent key: the fallback stands
// and the call still succeeds. The only failure is the initialisation check, which runs before
// `out` is written.
bool FaceAttrModelDesc::ReadOptionalBool(const char* caller, const Json::Value& desc,
                                         const char* key, bool fallback, bool check_initialized,
                                         bool* out) const {
  if (check_initialized && !CheckInitialized(caller)) return false;
  *out = fallback;
  const Json::Value& value = Member(desc, key);
  if (value.isBool()) *out = value.asBool();
  return true;
}

// The file stores height before width: [112, 96] gives width 96 and height 112. Entries after the
// second are ignored.
bool FaceAttrModelDesc::GetFaceSize(uint32_t* width, uint32_t* height) const {
  if (!CheckInitialized(__func__)) return false;
  const Json::Value& size = Member(general_desc_, "face_size");
  // Both entries must be unsigned integers: anything else would be read as garbage sizes.
  if (!size.isArray() || size.size() < 2 || !size[0].isUInt() || !size[1].isUInt()) {
    HV_LOG(ERROR) << "no face size";
    return false;
  }
  *width = size[1].asUInt();
  *height = size[0].asUInt();
  return true;
}

// Unlike the optional switches below, this key has no default, so a description without it is
// refused.
bool FaceAttrModelDesc::GetUseWarp(bool* use_warp) const {
  if (!CheckInitialized(__func__)) return false;
  const Json::Value& value = Member(general_desc_, "use_warp");
  if (!value.isBool()) {
    HV_LOG(ERROR) << "no use warp";
    return false;
  }
  *use_warp = value.asBool();
  return true;
}

bool FaceAttrModelDesc::GetUseWarpAndCrop(bool* use_warp_and_crop) const {
  return ReadOptionalBool(__func__, general_desc_, "use_warp_and_crop", false, true,
                          use_warp_and_crop);
}

bool FaceAttrModelDesc::GetUseWarpAndEclipseNormalize(bool* use_warp_and_eclipse_normalize) const {
  return ReadOptionalBool(__func__, general_desc_, "use_warp_and_eclipse_normalize", false, true,
                          use_warp_and_eclipse_normalize);
}

bool FaceAttrModelDesc::GetUseOldWarpMethod(bool* use_old_warp_method) const {
  return ReadOptionalBool(__func__, general_desc_, "use_old_warp_method", false, true,
                          use_old_warp_method);
}

// The length is checked against kMaxAnchorCount before anything is written, as the caller's array
// has no more room than that. An empty list is accepted and gives a count of 0.
bool FaceAttrModelDesc::GetAnchors(float* anchors, uint32_t* count) const {
  if (!CheckInitialized(__func__)) return false;
  const Json::Value& values = Member(general_desc_, "ref_anchors");
  bool valid = values.isArray() && values.size() <= kMaxAnchorCount;
  // All entries are checked before the first is stored, so a list like [1, "x"] fails without
  // leaving a half-filled array.
  for (Json::ArrayIndex i = 0; valid && i < values.size(); ++i) valid = IsNumber(values[i]);
  if (!valid) {
    HV_LOG(ERROR) << "invalid desc, no anchors";
    return false;
  }
  *count = values.size();
  for (Json::ArrayIndex i = 0; i < values.size(); ++i) anchors[i] = values[i].asFloat();
  return true;
}

bool FaceAttrModelDesc::GetOutputSizeList(std::vector<uint32_t>* sizes) const {
  const Json::Value& values = Member(general_desc_, "output_size_list");
  bool valid = values.isArray();
  // A negative or fractional size cannot describe an output.
  for (Json::ArrayIndex i = 0; valid && i < values.size(); ++i) valid = values[i].isUInt();
  if (!valid) {
    HV_LOG(ERROR) << "invalid desc, no output size list";
    return false;
  }
  // Cleared only after the whole list has passed, so a failed call keeps the caller's earlier
  // contents.
  sizes->clear();
  for (const Json::Value& value : values) sizes->push_back(value.asUInt());
  return true;
}

bool FaceAttrModelDesc::GetInputName(std::string* name) const {
  if (!CheckInitialized(__func__)) return false;
  const Json::Value& value = Member(ie_desc_, "input_name");
  if (!value.isString()) {
    HV_LOG(ERROR) << "invalid desc, no input name";
    return false;
  }
  *name = value.asString();
  return true;
}

// Entries may be strings or plain numbers, since an engine can identify its outputs by index;
// ReadJson brings both into a string.
bool FaceAttrModelDesc::GetOutputNameList(std::vector<std::string>* names) const {
  if (!CheckInitialized(__func__)) return false;
  const Json::Value& values = Member(ie_desc_, "output_name_list");
  bool valid = values.isArray();
  for (Json::ArrayIndex i = 0; valid && i < values.size(); ++i) {
    valid = values[i].isString() || IsNumber(values[i]);
  }
  if (!valid) {
    HV_LOG(ERROR) << "invalid desc, no output name list";
    return false;
  }
  names->clear();
  for (const Json::Value& value : values) {
    std::string name;
    hv_utility::ReadJson(value, &name);
    names->push_back(name);
  }
  return true;
}

// The one optional switch here that defaults to true.
bool FaceAttrModelDesc::GetPreferRGB(bool* prefer_rgb) const {
  return ReadOptionalBool(__func__, ie_desc_, "prefer_rgb", true, true, prefer_rgb);
}

// An absent, negative or non-numeric entry gives 1, which means one item per inference.
bool FaceAttrModelDesc::GetBatchSize(uint32_t* batch_size) const {
  if (!CheckInitialized(__func__)) return false;
  const Json::Value& value = Member(ie_desc_, "batch_size");
  *batch_size = value.isUInt() ? value.asUInt() : 1;
  return true;
}

// Both limits are required, and both are checked before either output is written.
bool FaceAttrModelDesc::GetDynamicBatch(uint32_t* min_batch_size, uint32_t* max_batch_size) const {
  if (!CheckInitialized(__func__)) return false;
  const Json::Value& min_value = Member(ie_desc_, "min_batch_size");
  if (!min_value.isUInt()) {
    HV_LOG(ERROR) << "no min batch size";
    return false;
  }
  const Json::Value& max_value = Member(ie_desc_, "max_batch_size");
  if (!max_value.isUInt()) {
    HV_LOG(ERROR) << "no max batch size";
    return false;
  }
  *min_batch_size = min_value.asUInt();
  *max_batch_size = max_value.asUInt();
  return true;
}

// Passes false for the initialisation check, so before Initialize this succeeds and reports the
// fallback. The next two getters do the same.
bool FaceAttrModelDesc::GetNeedInputNormalization(bool* need) const {
  return ReadOptionalBool(__func__, ie_desc_, "need_input_normalization", false, false, need);
}

bool FaceAttrModelDesc::GetNeedDebugMode(bool* need) const {
  return ReadOptionalBool(__func__, ie_desc_, "need_debug_mode", false, false, need);
}

bool FaceAttrModelDesc::GetSupportDsp(bool* support) const {
  return ReadOptionalBool(__func__, ie_desc_, "support_dsp", false, false, support);
}

// Falls back to 3 channels, and does so before Initialize as well.
bool FaceAttrModelDesc::GetInputChannelDim(uint32_t* dim) const {
  const Json::Value& value = Member(ie_desc_, "input_channel_dim");
  *dim = value.isUInt() ? value.asUInt() : 3;
  return true;
}

// The default of 1 is neutral as a factor, just as the zero point's default of 0 is neutral as an
// offset.
bool FaceAttrModelDesc::GetMtkNpOutputScale(float* scale) const {
  if (!CheckInitialized(__func__)) return false;
  const Json::Value& value = Member(ie_desc_, "mtknp_output_scale");
  *scale = IsNumber(value) ? value.asFloat() : 1.0f;
  return true;
}

bool FaceAttrModelDesc::GetMtkNpOutputZeroPoint(float* zero_point) const {
  if (!CheckInitialized(__func__)) return false;
  const Json::Value& value = Member(ie_desc_, "mtknp_output_zero_point");
  *zero_point = IsNumber(value) ? value.asFloat() : 0.0f;
  return true;
}

bool FaceAttrModelDesc::GetModelName(std::string* name) const {
  if (!CheckInitialized(__func__)) return false;
  *name = model_name_;
  return true;
}

bool FaceAttrModelDesc::GetModelFolder(std::string* folder) const {
  if (!CheckInitialized(__func__)) return false;
  *folder = model_folder_;
  return true;
}

// For {1000, 1000} the shift gives {0, 0}, the exponentials {1, 1} and the result {0.5, 0.5};
// without it exp(1000) would overflow to infinity and the division give NaN. With finite input the
// largest value contributes exp(0) = 1, so the sum is never 0.
void SoftmaxInPlace(float* values, uint32_t count) {
  // An empty range has no largest element to dereference.
  if (count == 0) return;
  // Shifting by the largest value leaves the result unchanged and keeps exp() finite.
  const float largest = *std::max_element(values, values + count);
  float sum = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    values[i] = std::exp(values[i] - largest);
    sum += values[i];
  }
  for (uint32_t i = 0; i < count; ++i) values[i] /= sum;
}

// The two classes lie in separate halves, not side by side. With count 8, half is 4 and values[0]
// is paired with values[4], values[1] with values[5], and so on.
void SoftmaxPairsInPlace(float* values, uint32_t count) {
  // Integer division rounds down to whole groups of four: count 10 also gives 4, leaving values 8
  // and 9 untouched, and a count below 4 changes nothing.
  const uint32_t half = 2 * (count / 4);
  for (uint32_t j = 0; j < half; ++j) {
    // Shifting by the larger of the pair makes one exponential 1 and the other at most 1, so
    // neither can overflow.
    const float largest = std::max(values[j], values[j + half]);
    const float e1 = std::exp(values[j] - largest);
    const float e2 = std::exp(values[j + half] - largest);
    values[j] = e1 / (e1 + e2);
    values[j + half] = e2 / (e1 + e2);
  }
}

// Variadic arguments carry neither number nor type: `count` must not exceed the pointers passed,
// and each must really be a pointer, not a literal 0.
bool AllNonNull(uint32_t count, ...) {
  if (count == 0) return false;
  va_list pointers;
  va_start(pointers, count);
  bool all = true;
  for (uint32_t i = 0; i < count; ++i) {
    if (va_arg(pointers, const void*) == nullptr) all = false;
  }
  va_end(pointers);
  return all;
}

}  // namespace HVF
