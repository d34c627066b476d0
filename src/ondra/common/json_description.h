// One model description file (a JSON object) as the model descriptors read it: loaded whole, then
// asked for members of a given type. A member present with another type counts as absent, so a
// damaged or hostile file can only make a getter fail.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace HVF {

class JsonDescription {
 public:
  // Parses `path`; false (and empty) when it cannot be read or parsed or is not an object.
  // Parser exceptions are caught and reported as a failed parse.
  bool Load(const std::string& path);
  void Clear() { document_ = Json::Value(Json::objectValue); }

  // The member `key` of `object` (the document's root when null), of the given type.
  const Json::Value* FindObject(const char* key, const Json::Value* object = nullptr) const;
  bool GetText(const char* key, std::string* out, const Json::Value* object = nullptr) const;
  // A non-negative whole number that fits 32 bits.
  bool GetUnsigned(const char* key, uint32_t* out, const Json::Value* object = nullptr) const;
  // A finite number that stays finite as a 32-bit float.
  bool GetFloat(const char* key, float* out, const Json::Value* object = nullptr) const;
  // Arrays whose every element has the type; `out` is only written on success.
  bool GetTextList(const char* key, std::vector<std::string>* out) const;
  bool GetUnsignedList(const char* key, std::vector<uint32_t>* out) const;

 private:
  const Json::Value* FindMember(const char* key, const Json::Value* object) const;

  Json::Value document_{Json::objectValue};
};

}  // namespace HVF
