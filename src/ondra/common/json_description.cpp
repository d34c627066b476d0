/*
 * Loads a JSON object from a file and answers typed lookups in it. Load replaces the held document
 * only after the new one has parsed and proved to be an object. Each getter finds its member
 * through FindMember, checks the type and only then converts and writes its output, so a failed
 * call leaves the caller's value as it was.
 */
#include "ondra/common/json_description.h"

#include <cmath>
#include <exception>
#include <limits>

#include "hv_utility/json/json_utility.h"
#include "hv_utility/logging/log_message.h"
#include "hv_utility/logging/log_from.h"

namespace HVF {

namespace {

// -1 and 0.5 are refused; the explicit boolean test keeps `true` from being read as 1.
bool JsonDescriptionIsUnsigned(const Json::Value& value) {
  return value.isUInt() && !value.isBool();
}

}  // namespace

bool JsonDescription::Load(const std::string& path) {
  // Clearing first means a failed load leaves an empty object, not the members of the file loaded
  // before.
  Clear();
  Json::Value parsed;
  try {
    if (!hv_utility::ParseJsonFile(path, &parsed)) return false;
  } catch (const std::exception& error) {
    // jsoncpp throws on input nested past its depth limit.
    HV_LOGF(ERROR, "failed to parse %s: %s", path.c_str(), error.what());
    return false;
  }
  if (!parsed.isObject()) {
    HV_LOGF(ERROR, "description %s is not an object", path.c_str());
    return false;
  }
  document_ = std::move(parsed);
  return true;
}

const Json::Value* JsonDescription::FindMember(const char* key, const Json::Value* object) const {
  const Json::Value& parent = object != nullptr ? *object : document_;
  // jsoncpp's find may only be called on an object or a null value, so other types stop here.
  if (!parent.isObject()) return nullptr;
  // Points into the tree without copying, and is null for an absent key. A member that is JSON
  // null is found, and the callers' type checks then refuse it.
  return parent.find(key, key + std::char_traits<char>::length(key));
}

// The result belongs to this description: it is valid until the next Load or Clear.
const Json::Value* JsonDescription::FindObject(const char* key, const Json::Value* object) const {
  const Json::Value* value = FindMember(key, object);
  return value != nullptr && value->isObject() ? value : nullptr;
}

bool JsonDescription::GetText(const char* key, std::string* out, const Json::Value* object) const {
  const Json::Value* value = FindMember(key, object);
  if (value == nullptr || !value->isString()) return false;
  *out = value->asString();
  return true;
}

bool JsonDescription::GetUnsigned(const char* key, uint32_t* out, const Json::Value* object) const {
  const Json::Value* value = FindMember(key, object);
  if (value == nullptr || !JsonDescriptionIsUnsigned(*value)) return false;
  *out = value->asUInt();
  return true;
}

bool JsonDescription::GetFloat(const char* key, float* out, const Json::Value* object) const {
  const Json::Value* value = FindMember(key, object);
  if (value == nullptr || !value->isNumeric() || value->isBool()) return false;
  const double number = value->asDouble();
  // Checked as a double before the cast, because converting an out-of-range double to float is
  // undefined. 1e39, for example, is a finite double but too large for a float.
  if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max()) {
    return false;
  }
  *out = static_cast<float>(number);
  return true;
}

bool JsonDescription::GetTextList(const char* key, std::vector<std::string>* out) const {
  const Json::Value* value = FindMember(key, nullptr);
  if (value == nullptr || !value->isArray()) return false;
  // Collected aside, so that a wrong element halfway leaves `out` unchanged. An empty array
  // succeeds and gives an empty list.
  std::vector<std::string> list;
  for (const Json::Value& element : *value) {
    if (!element.isString()) return false;
    list.push_back(element.asString());
  }
  *out = std::move(list);
  return true;
}

bool JsonDescription::GetUnsignedList(const char* key, std::vector<uint32_t>* out) const {
  const Json::Value* value = FindMember(key, nullptr);
  if (value == nullptr || !value->isArray()) return false;
  std::vector<uint32_t> list;
  for (const Json::Value& element : *value) {
    if (!JsonDescriptionIsUnsigned(element)) return false;
    list.push_back(element.asUInt());
  }
  *out = std::move(list);
  return true;
}

}  // namespace HVF
