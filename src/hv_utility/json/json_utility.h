// Lenient jsoncpp readers (a number may also be written as a JSON string), array builders,
// writers and the description-file parser of the library.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hv_utility {

// Scalar readers: true when `value` converts to the out type; on false `out` is not to be
// relied on. A string must hold the whole number (leading white space allowed, nothing after);
// other values convert as jsoncpp allows, reals truncated toward zero.
bool ReadJson(const Json::Value& value, int32_t* out);
bool ReadJson(const Json::Value& value, uint32_t* out);
// A string must be exactly "true" or "false"; null is false and any number is non-zero.
bool ReadJson(const Json::Value& value, bool* out);
bool ReadJson(const Json::Value& value, double* out);
// Booleans as "true"/"false", whole numbers in decimal, other numbers as a stream writes them;
// null, arrays and objects fail.
bool ReadJson(const Json::Value& value, std::string* out);

// Array readers: clear `out`, then convert each element in order. On a failed element the call
// fails and `out` keeps the elements before it.
bool ReadJson(const Json::Value& array, std::vector<bool>* out);
bool ReadJson(const Json::Value& array, std::vector<Json::Value>* out);
bool ReadJson(const Json::Value& array, std::vector<int32_t>* out);
bool ReadJson(const Json::Value& array, std::vector<uint32_t>* out);
bool ReadJson(const Json::Value& array, std::vector<std::string>* out);
bool ReadJson(const Json::Value& array, std::vector<double>* out);

// Element `index` of an array, converted as above.
bool ReadJsonElement(const Json::Value& array, uint32_t index, Json::Value* out);
bool ReadJsonElement(const Json::Value& array, uint32_t index, int32_t* out);
bool ReadJsonElement(const Json::Value& array, uint32_t index, uint32_t* out);
bool ReadJsonElement(const Json::Value& array, uint32_t index, bool* out);
bool ReadJsonElement(const Json::Value& array, uint32_t index, double* out);
bool ReadJsonElement(const Json::Value& array, uint32_t index, std::string* out);

// Member `name` of an object, converted as above.
bool ReadJsonMember(const Json::Value& object, const std::string& name, Json::Value* out);
bool ReadJsonMember(const Json::Value& object, const std::string& name, int32_t* out);
bool ReadJsonMember(const Json::Value& object, const std::string& name, uint32_t* out);
bool ReadJsonMember(const Json::Value& object, const std::string& name, bool* out);
bool ReadJsonMember(const Json::Value& object, const std::string& name, double* out);
bool ReadJsonMember(const Json::Value& object, const std::string& name, std::string* out);

Json::Value ToJsonArray(const std::vector<Json::Value>& values);
Json::Value ToJsonArray(const std::vector<int32_t>& values);
Json::Value ToJsonArray(const std::vector<uint32_t>& values);
Json::Value ToJsonArray(const std::vector<std::string>& values);
Json::Value ToJsonArray(const std::vector<bool>& values);
Json::Value ToJsonArray(const std::vector<double>& values);

// One line, no trailing newline.
std::string JsonToCompactString(const Json::Value& value);
// Create or truncate `path` (0600 when new) and write the indented text / the compact line and a
// newline. False when the file cannot be opened, written in full or closed.
bool WriteJsonFile(const std::string& path, const Json::Value& value);
bool WriteCompactJsonFile(const std::string& path, const Json::Value& value);

// Reads and parses a description file; comments of both styles are accepted and any value may be
// the root. Logs "failed in ReadWholeFile for <path>" or "failed to parse <path>" on failure.
bool ParseJsonFile(const std::string& path, Json::Value* out);

}  // namespace hv_utility
