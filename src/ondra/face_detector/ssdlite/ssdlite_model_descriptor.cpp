/*
 * Loads a model's JSON description and answers typed questions about it, such as blob names,
 * channel counts, anchors, input size limits and flags. Initialize must succeed first; it replaces
 * the held document, and the getters then look values up in it on each call without caching.
 * Network details are read from the nested "SDL" object, while sizes, the name table and the flags
 * sit at the root. Small helpers test a value's JSON type before reading it, so a wrong type is
 * reported like a missing key. Getters signal failure by returning false, and some have by then
 * written part of their outputs.
 */
#include "ondra/face_detector/ssdlite/ssdlite_model_descriptor.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "hv_utility/file/file_utils.h"
#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/last_error.h"
#include "hv_utility/logging/log_message.h"
#include "hv_utility/logging/log_from.h"

namespace HVF {

namespace {

constexpr char kSsdliteDescFileName[] = "Detect.json";
constexpr char kSsdliteNotInitialized[] = "non-initialized";
constexpr char kSsdliteNotInited[] = "non-inited";

// Returns null both for a missing key and for a parent that is no object; the object test must
// come first because FindMember may only be called on an object. The pointer refers into the
// document and is good only until that document is replaced.
const rapidjson::Value* SsdliteMember(const rapidjson::Value& object, const char* key) {
  if (!object.IsObject()) return nullptr;
  const auto member = object.FindMember(key);
  return member == object.MemberEnd() ? nullptr : &member->value;
}

bool SsdliteReadString(const rapidjson::Value& object, const char* key, std::string* out) {
  const rapidjson::Value* value = SsdliteMember(object, key);
  if (value == nullptr || !value->IsString()) return false;
  // Copying by length keeps a string whole even if it contains an escaped NUL character.
  out->assign(value->GetString(), value->GetStringLength());
  return true;
}

// Accepts only integers from 0 to 4294967295: -1, 3.0 and "3" are refused, and the output then
// keeps its old value.
bool SsdliteReadUint(const rapidjson::Value& object, const char* key, uint32_t* out) {
  const rapidjson::Value* value = SsdliteMember(object, key);
  if (value == nullptr || !value->IsUint()) return false;
  *out = value->GetUint();
  return true;
}

// Anchor settings are held as signed integers: larger values are no setting.
bool SsdliteReadAnchorValue(const rapidjson::Value& value, int32_t* out) {
  // IsUint comes first since GetUint may only be called on such a value. 2147483647 passes, while
  // 2147483648 fits a uint32_t but is refused; zero is accepted.
  if (!value.IsUint() ||
      value.GetUint() > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    return false;
  }
  *out = static_cast<int32_t>(value.GetUint());
  return true;
}

// An array member of exactly `count` elements, or null.
const rapidjson::Value* SsdliteArrayOf(const rapidjson::Value& object, const char* key,
                                       uint32_t count) {
  const rapidjson::Value* value = SsdliteMember(object, key);
  // The exact length lets callers index the array up to `count` without further bounds checks.
  if (value == nullptr || !value->IsArray() || value->Size() != count) return nullptr;
  return value;
}

}  // namespace

bool SSDLiteModelDescriptor::Initialize(const std::string& folder) {
  // Readiness and the old content are dropped before the file is touched, so a failed reload
  // cannot leave the previous model's values readable.
  inited_ = false;
  rapidjson::Document().Swap(document_);
  // The name is appended directly, so the folder must bring its own trailing separator: "m/" gives
  // "m/Detect.json".
  const std::string path = folder + kSsdliteDescFileName;
  std::vector<uint8_t> text;
  if (!hv_utility::fileutils::ReadWholeFile(path, &text)) {
    HV_LOGF(ERROR, "model desc doesn't exist, path = %s", path.c_str());
    hv_utility::LastError::Set(hv_utility::LastError::kModelDescMissing);
    return false;
  }
  // The parser reads up to a terminating NUL, which the raw file bytes lack. An empty file thus
  // becomes an empty string, which is a parse error.
  text.push_back('\0');
  rapidjson::Document document;
  // Iterative parsing: nesting depth costs heap, not stack.
  document.Parse<rapidjson::kParseIterativeFlag>(reinterpret_cast<const char*>(text.data()));
  if (document.HasParseError()) {
    HV_LOGF(ERROR, "failed to parse %s, error code = %u", path.c_str(),
            static_cast<uint32_t>(document.GetParseError()));
    hv_utility::LastError::Set(hv_utility::LastError::kModelDescMissing);
    return false;
  }
  // Only a fully parsed document is taken over. Its root is not tested here; if it is an array,
  // say, the lookups later find no members.
  document_.Swap(document);
  inited_ = true;
  return true;
}

// Takes the getter's name so that the log entry is made in that name rather than this helper's.
bool SSDLiteModelDescriptor::CheckInitialized(const char* caller, const char* message) const {
  if (inited_) return true;
  HV_LOG_FROM(caller, ERROR) << message;
  return false;
}

// Does not look at inited_ itself; the getters call CheckInitialized beforehand, so that an
// unloaded description is not reported as a missing SDL object.
const rapidjson::Value* SSDLiteModelDescriptor::SdlObject(const char* caller) const {
  const rapidjson::Value* sdl = SsdliteMember(document_, "SDL");
  if (sdl == nullptr || !sdl->IsObject()) {
    HV_LOG_FROM(caller, ERROR) << "no SDL object";
    return nullptr;
  }
  return sdl;
}

// The table pairs each key with its output and is read in order. A missing key stops the loop,
// with the names before it already written: if "reg_64" is absent, input, reg_16 and reg_32 have
// been replaced.
bool SSDLiteModelDescriptor::GetNetInOutName(std::string* input, std::string* reg_16,
                                             std::string* reg_32, std::string* reg_64,
                                             std::string* cls_16, std::string* cls_32,
                                             std::string* cls_64) const {
  if (!CheckInitialized(__func__, kSsdliteNotInitialized)) return false;
  const rapidjson::Value* sdl = SdlObject(__func__);
  if (sdl == nullptr) return false;
  struct NameEntry {
    const char* key;
    std::string* out;
  };
  const NameEntry entries[] = {{"input", input},   {"reg_16", reg_16}, {"reg_32", reg_32},
                               {"reg_64", reg_64}, {"cls_16", cls_16}, {"cls_32", cls_32},
                               {"cls_64", cls_64}};
  for (const NameEntry& entry : entries) {
    if (!SsdliteReadString(*sdl, entry.key, entry.out)) {
      HV_LOG(ERROR) << "no " << entry.key;
      return false;
    }
  }
  return true;
}

// Works like GetNetInOutName, with the same partial writes on failure. Any unsigned value is
// passed on, zero included, so judging the counts is left to the caller.
bool SSDLiteModelDescriptor::GetNetOutChannel(uint32_t* reg_nc_16, uint32_t* reg_nc_32,
                                              uint32_t* reg_nc_64, uint32_t* cls_nc_16,
                                              uint32_t* cls_nc_32, uint32_t* cls_nc_64) const {
  if (!CheckInitialized(__func__, kSsdliteNotInitialized)) return false;
  const rapidjson::Value* sdl = SdlObject(__func__);
  if (sdl == nullptr) return false;
  struct ChannelEntry {
    const char* key;
    uint32_t* out;
  };
  const ChannelEntry entries[] = {{"reg_nc_16", reg_nc_16}, {"reg_nc_32", reg_nc_32},
                                  {"reg_nc_64", reg_nc_64}, {"cls_nc_16", cls_nc_16},
                                  {"cls_nc_32", cls_nc_32}, {"cls_nc_64", cls_nc_64}};
  for (const ChannelEntry& entry : entries) {
    if (!SsdliteReadUint(*sdl, entry.key, entry.out)) {
      HV_LOG(ERROR) << "no " << entry.key;
      return false;
    }
  }
  return true;
}

bool SSDLiteModelDescriptor::GetThreshold(float* threshold) const {
  if (!CheckInitialized(__func__, kSsdliteNotInitialized)) return false;
  const rapidjson::Value* sdl = SdlObject(__func__);
  if (sdl == nullptr) return false;
  const rapidjson::Value* value = SsdliteMember(*sdl, "threshold");
  // The threshold must be written as a real number: 0.5 and 1.0 pass, but a bare 1 is parsed as an
  // integer and refused. The FLT_MAX bound stops values such as 1e39, which are finite as a double
  // but do not fit the float cast below.
  if (value == nullptr || !value->IsDouble() || !std::isfinite(value->GetDouble()) ||
      std::fabs(value->GetDouble()) > FLT_MAX) {
    HV_LOG(ERROR) << "no threshold";
    return false;
  }
  *threshold = static_cast<float>(value->GetDouble());
  return true;
}

// Reads from the root, not from the SDL object. Values are collected in the local table first, so
// the three outputs change together or not at all.
bool SSDLiteModelDescriptor::GetInputSizeParameters(int32_t* min_size, int32_t* max_size,
                                                    int32_t* stride) const {
  if (!CheckInitialized(__func__, kSsdliteNotInited)) return false;
  struct SizeEntry {
    const char* key;
    const char* missing;
    int32_t value;
  };
  SizeEntry entries[] = {{"min_input_size", "no min input size", 0},
                         {"max_input_size", "no max input size", 0},
                         {"input_size_stride", "no input size stride", 0}};
  for (SizeEntry& entry : entries) {
    const rapidjson::Value* value = SsdliteMember(document_, entry.key);
    if (value == nullptr || !SsdliteReadAnchorValue(*value, &entry.value)) {
      HV_LOG(ERROR) << entry.missing;
      return false;
    }
  }
  *min_size = entries[0].value;
  *max_size = entries[1].value;
  *stride = entries[2].value;
  return true;
}

// All three arrays must have exactly `stride_count` entries, and entry i of each belongs to the
// same stride. The outputs are untouched if an array is missing or has the wrong length, but a bad
// element found later leaves them partly filled.
bool SSDLiteModelDescriptor::GetAnchorSettings(uint32_t stride_count, std::vector<int32_t>* counts,
                                               std::vector<int32_t>* strides,
                                               std::vector<std::vector<int32_t>>* sizes) const {
  if (!CheckInitialized(__func__, kSsdliteNotInitialized)) return false;
  const rapidjson::Value* sdl = SdlObject(__func__);
  if (sdl == nullptr) return false;
  const rapidjson::Value* nums = SsdliteArrayOf(*sdl, "anchor_num", stride_count);
  if (nums == nullptr) {
    HV_LOG(ERROR) << "no anchor_num or missmatch stride_num";
    return false;
  }
  const rapidjson::Value* steps = SsdliteArrayOf(*sdl, "anchor_strides", stride_count);
  if (steps == nullptr) {
    HV_LOG(ERROR) << "no anchor_strides or missmatch stride_num";
    return false;
  }
  const rapidjson::Value* sides = SsdliteArrayOf(*sdl, "anchor_sizes", stride_count);
  if (sides == nullptr) {
    HV_LOG(ERROR) << "no anchor_sizes or missmatch stride_num";
    return false;
  }
  // Sized up front because the loop writes through the addresses of single elements.
  counts->assign(stride_count, 0);
  strides->assign(stride_count, 0);
  sizes->assign(stride_count, std::vector<int32_t>());
  for (uint32_t i = 0; i < stride_count; ++i) {
    if (!SsdliteReadAnchorValue((*steps)[i], &(*strides)[i])) {
      HV_LOG(ERROR) << "anchor_stride invalid value";
      return false;
    }
    if (!SsdliteReadAnchorValue((*nums)[i], &(*counts)[i])) {
      HV_LOG(ERROR) << "anchor_num invalid value";
      return false;
    }
    // The list is checked before the output grows, so a large count cannot allocate.
    const rapidjson::Value& list = (*sides)[i];
    const uint32_t count = static_cast<uint32_t>((*counts)[i]);
    // A size list may be longer than its count, and the surplus is ignored: a count of 2 with
    // sizes 16, 32, 64 yields 16 and 32. A shorter list fails, and a count of 0 gives an empty
    // list.
    if (!list.IsArray() || list.Size() < count) {
      HV_LOG(ERROR) << "anchors_sizes invalid value";
      return false;
    }
    std::vector<int32_t>& out = (*sizes)[i];
    out.assign(count, 0);
    for (uint32_t a = 0; a < count; ++a) {
      if (!SsdliteReadAnchorValue(list[a], &out[a])) {
        HV_LOG(ERROR) << "anchors_sizes invalid value";
        return false;
      }
    }
  }
  return true;
}

bool SSDLiteModelDescriptor::GetNameToID(const std::string& name, uint32_t* index) const {
  if (!CheckInitialized(__func__, kSsdliteNotInited)) return false;
  const rapidjson::Value* ids = SsdliteMember(document_, "name_to_id");
  if (ids == nullptr || !ids->IsObject()) {
    HV_LOG(ERROR) << "invalid desc, no name to id";
    return false;
  }
  // StringRef does not copy the characters; the key borrows them from `name`, which outlives this
  // lookup.
  const rapidjson::Value key(rapidjson::StringRef(name.data(), name.size()));
  const auto member = ids->FindMember(key);
  if (member == ids->MemberEnd() || !member->value.IsUint()) {
    HV_LOG(ERROR) << "invalid desc, name not existed";
    return false;
  }
  *index = member->value.GetUint();
  return true;
}

bool SSDLiteModelDescriptor::GetModelName(std::string* name) const {
  if (!CheckInitialized(__func__, kSsdliteNotInitialized)) return false;
  if (!SsdliteReadString(document_, "model_name", name)) {
    HV_LOG(ERROR) << "invalid model name description";
    return false;
  }
  return true;
}

// A missing or unusable entry is no failure: without the key, or with -1 or "4", the result is 1.
bool SSDLiteModelDescriptor::GetBatchSize(uint32_t* batch_size) const {
  if (!CheckInitialized(__func__, kSsdliteNotInitialized)) return false;
  if (!SsdliteReadUint(document_, "batch_size", batch_size)) *batch_size = 1;
  return true;
}

bool SSDLiteModelDescriptor::GetColorType(int32_t* color_type) const {
  if (!CheckInitialized(__func__, kSsdliteNotInitialized)) return false;
  const rapidjson::Value* value = SsdliteMember(document_, "color_type");
  // Unlike the sizes, this value may be negative; it only has to fit a signed 32-bit integer.
  if (value == nullptr || !value->IsInt()) {
    HV_LOG(ERROR) << "no color_type";
    return false;
  }
  *color_type = value->GetInt();
  return true;
}

// Only a literal JSON true counts, so 1, "true" and a missing key all give false. The return value
// is true in each case, and without a loaded description the empty document also yields false.
bool SSDLiteModelDescriptor::ReadOptionalBool(const char* key, bool* value) const {
  const rapidjson::Value* member = SsdliteMember(document_, key);
  *value = member != nullptr && member->IsTrue();
  return true;
}

bool SSDLiteModelDescriptor::GetIsDoSoftmax(bool* value) const {
  return ReadOptionalBool("is_do_softmax", value);
}

bool SSDLiteModelDescriptor::GetNeedDebugMode(bool* value) const {
  return ReadOptionalBool("need_debug_mode", value);
}

bool SSDLiteModelDescriptor::GetSupportDsp(bool* value) const {
  return ReadOptionalBool("support_dsp", value);
}

// Differs from the other flags by demanding a loaded description: before that it returns false and
// leaves `value` unwritten.
bool SSDLiteModelDescriptor::GetSupportInputSameNormalization(bool* value) const {
  if (!CheckInitialized(__func__, kSsdliteNotInited)) return false;
  return ReadOptionalBool("support_same_input_normalization", value);
}

}  // namespace HVF
