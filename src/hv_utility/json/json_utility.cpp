/*
 * Converts between Json::Value and plain C++ types, and reads and writes JSON files. The ReadJson
 * overloads hold the conversion rules for single values; the array, element and member readers
 * check the container and then hand each value to the overload picked by the output type. Failure
 * is reported as false rather than by an exception, so types and ranges are tested before
 * jsoncpp's throwing accessors are called. Writing goes the other way, from vector to array value
 * to text to file.
 */
#include "hv_utility/json/json_utility.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <sstream>

#include "hv_utility/file/fd_file.h"
#include "hv_utility/file/file_utils.h"
#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"

namespace hv_utility {

// Elements of a Json::Value array are copied as they are. Declared before the templates below so
// that they find it beside the public readers.
static bool ReadJson(const Json::Value& value, Json::Value* out) {
  *out = value;
  return true;
}

namespace {

// The text must be consumed whole, with no range error, and hold at least one digit.
template <typename Number, typename Parse>
bool ParseWholeText(const std::string& text, Parse parse, Number* out) {
  // Comparing the end with the string's full size also refuses text with an embedded zero byte,
  // where the parser stops early. Leading blanks pass because the strto functions skip them: " 12"
  // is read, while "12 " and "12x" are not.
  const char* begin = text.c_str();
  char* end = nullptr;
  // The strto functions set errno on a range error but never clear it, so an old ERANGE would fail
  // a good number.
  errno = 0;
  const Number number = parse(begin, &end);
  if (end == begin || end != begin + text.size() || errno == ERANGE) return false;
  *out = number;
  return true;
}

// True for a number without a fraction that lies within low and high, both included. Values that
// fit neither 64-bit type, or have a fraction, are judged as doubles.
bool IsWholeNumberIn(const Json::Value& value, double low, double high) {
  if (value.isInt64()) {
    const Json::Int64 n = value.asInt64();
    return n >= low && n <= high;
  }
  // Only values above the signed 64-bit maximum get here, so the lower bound needs no test.
  if (value.isUInt64()) return value.asUInt64() <= high;
  const double d = value.asDouble();
  return std::isfinite(d) && std::trunc(d) == d && d >= low && d <= high;
}

// Stops at the first element that cannot be converted and keeps those before it: [1, "x", 3] read
// as int32_t returns false with {1} in the output.
template <typename T>
bool ReadArray(const Json::Value& array, std::vector<T>* out) {
  out->clear();
  if (!array.isArray()) return false;
  for (const Json::Value& element : array) {
    // Reading into a separate item lets vector<bool> share this code, since its packed elements
    // have no bool address to pass on.
    T item{};
    if (!ReadJson(element, &item)) return false;
    out->push_back(item);
  }
  return true;
}

template <typename T>
bool ReadElement(const Json::Value& array, uint32_t index, T* out) {
  // Without the bounds test, an index past the end would give a null value, which several readers
  // accept as 0 or false.
  if (!array.isArray() || index >= array.size()) return false;
  return ReadJson(array[index], out);
}

template <typename T>
bool ReadMember(const Json::Value& object, const std::string& name, T* out) {
  // isMember may only be asked of an object, so the type test comes first. It also tells an absent
  // name from one present with null, which the numeric readers turn into 0.
  if (!object.isObject() || !object.isMember(name)) return false;
  return ReadJson(object[name], out);
}

// Starting from arrayValue makes an empty vector come out as [] and not as null.
template <typename T>
Json::Value BuildArray(const std::vector<T>& values) {
  Json::Value array(Json::arrayValue);
  for (const auto& value : values) array.append(Json::Value(value));
  return array;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
  FdFile file = FdFile::CreateTruncate(path);
  if (!file.IsValid()) return false;
  const bool written = file.WriteAll(text.data(), text.size()) == static_cast<int64_t>(text.size());
  // Close stands first so that it runs even after a short write, and its own failure also makes
  // the result false.
  return file.Close() && written;
}

}  // namespace

bool ReadJson(const Json::Value& value, int32_t* out) {
  if (value.isString()) {
    long number = 0;
    // Where long has 64 bits, strtol accepts "3000000000" without a range error, so the int32_t
    // limits are tested separately. Base 10 refuses "0x10", as parsing stops at the x.
    if (!ParseWholeText(
            value.asString(), [](const char* s, char** e) { return std::strtol(s, e, 10); },
            &number) ||
        number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max()) {
      return false;
    }
    *out = static_cast<int32_t>(number);
    return true;
  }
  // This test keeps asInt from throwing on arrays, objects and numbers out of range. Null becomes
  // 0, true becomes 1, and a fraction is cut off, so 2.9 gives 2.
  if (!value.isConvertibleTo(Json::intValue)) return false;
  *out = value.asInt();
  return true;
}

bool ReadJson(const Json::Value& value, uint32_t* out) {
  if (value.isString()) {
    unsigned long number = 0;
    if (!ParseWholeText(
            value.asString(), [](const char* s, char** e) { return std::strtoul(s, e, 10); },
            &number) ||
        number > std::numeric_limits<uint32_t>::max()) {
      return false;
    }
    *out = static_cast<uint32_t>(number);
    return true;
  }
  // Null and booleans convert as in the signed reader; a JSON number of -1 is refused here.
  if (!value.isConvertibleTo(Json::uintValue)) return false;
  *out = value.asUInt();
  return true;
}

bool ReadJson(const Json::Value& value, bool* out) {
  switch (value.type()) {
    case Json::stringValue: {
      const std::string text = value.asString();
      // Text must match exactly, so "True" and "1" are refused although the number 1 reads as
      // true.
      if (text != "true" && text != "false") return false;
      *out = text == "true";
      return true;
    }
    case Json::nullValue:
      *out = false;
      return true;
    case Json::booleanValue:
      *out = value.asBool();
      return true;
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      *out = value.asDouble() != 0.0;
      return true;
    default:
      return false;
  }
}

bool ReadJson(const Json::Value& value, double* out) {
  if (value.isString()) {
    // strtod also takes exponents, hexadecimal and "inf", and expects the decimal point of the
    // current C locale.
    return ParseWholeText(
        value.asString(), [](const char* s, char** e) { return std::strtod(s, e); }, out);
  }
  switch (value.type()) {
    case Json::nullValue:
    case Json::booleanValue:
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      *out = value.asDouble();
      return true;
    default:
      return false;
  }
}

// Unlike the bool and numeric readers, this one refuses null, so a null member is not mistaken for
// empty text.
bool ReadJson(const Json::Value& value, std::string* out) {
  switch (value.type()) {
    case Json::stringValue:
      *out = value.asString();
      return true;
    case Json::booleanValue:
      *out = value.asBool() ? "true" : "false";
      return true;
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: {
      // Whole numbers in the int32_t or uint32_t range are printed as integers, so 3.0 gives "3"
      // and 4294967295 keeps all its digits. The rest go through a stream with its default six
      // significant digits: 2.5 gives "2.5", and 5000000000 gives "5e+09".
      if (IsWholeNumberIn(value, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max())) {
        *out = std::to_string(static_cast<int32_t>(value.asDouble()));
      } else if (IsWholeNumberIn(value, 0, std::numeric_limits<uint32_t>::max())) {
        *out = std::to_string(static_cast<uint32_t>(value.asDouble()));
      } else {
        std::ostringstream text;
        text << value.asDouble();
        *out = text.str();
      }
      return true;
    }
    default:
      return false;
  }
}

bool ReadJson(const Json::Value& array, std::vector<bool>* out) { return ReadArray(array, out); }
bool ReadJson(const Json::Value& array, std::vector<Json::Value>* out) {
  return ReadArray(array, out);
}
// Elements follow the single-value rules, so ["1", 2, null] is read as {1, 2, 0}.
bool ReadJson(const Json::Value& array, std::vector<int32_t>* out) { return ReadArray(array, out); }
bool ReadJson(const Json::Value& array, std::vector<uint32_t>* out) {
  return ReadArray(array, out);
}
bool ReadJson(const Json::Value& array, std::vector<std::string>* out) {
  return ReadArray(array, out);
}
bool ReadJson(const Json::Value& array, std::vector<double>* out) { return ReadArray(array, out); }

// The Json::Value form copies whatever stands at the index, null included, and fails only for a
// non-array or an index out of range.
bool ReadJsonElement(const Json::Value& array, uint32_t index, Json::Value* out) {
  return ReadElement(array, index, out);
}
bool ReadJsonElement(const Json::Value& array, uint32_t index, int32_t* out) {
  return ReadElement(array, index, out);
}
bool ReadJsonElement(const Json::Value& array, uint32_t index, uint32_t* out) {
  return ReadElement(array, index, out);
}
bool ReadJsonElement(const Json::Value& array, uint32_t index, bool* out) {
  return ReadElement(array, index, out);
}
bool ReadJsonElement(const Json::Value& array, uint32_t index, double* out) {
  return ReadElement(array, index, out);
}
bool ReadJsonElement(const Json::Value& array, uint32_t index, std::string* out) {
  return ReadElement(array, index, out);
}

// When a member or element reader returns false, the output is left untouched, so a caller can
// store a default there first.
bool ReadJsonMember(const Json::Value& object, const std::string& name, Json::Value* out) {
  return ReadMember(object, name, out);
}
bool ReadJsonMember(const Json::Value& object, const std::string& name, int32_t* out) {
  return ReadMember(object, name, out);
}
bool ReadJsonMember(const Json::Value& object, const std::string& name, uint32_t* out) {
  return ReadMember(object, name, out);
}
bool ReadJsonMember(const Json::Value& object, const std::string& name, bool* out) {
  return ReadMember(object, name, out);
}
bool ReadJsonMember(const Json::Value& object, const std::string& name, double* out) {
  return ReadMember(object, name, out);
}
bool ReadJsonMember(const Json::Value& object, const std::string& name, std::string* out) {
  return ReadMember(object, name, out);
}

Json::Value ToJsonArray(const std::vector<Json::Value>& values) { return BuildArray(values); }
Json::Value ToJsonArray(const std::vector<int32_t>& values) { return BuildArray(values); }
Json::Value ToJsonArray(const std::vector<uint32_t>& values) { return BuildArray(values); }
Json::Value ToJsonArray(const std::vector<std::string>& values) { return BuildArray(values); }
Json::Value ToJsonArray(const std::vector<double>& values) { return BuildArray(values); }
// Iterating a vector<bool> can yield a proxy object in some standard libraries; naming the type
// bool settles which Json::Value constructor is used.
Json::Value ToJsonArray(const std::vector<bool>& values) {
  Json::Value array(Json::arrayValue);
  for (const bool value : values) array.append(Json::Value(value));
  return array;
}

std::string JsonToCompactString(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // An empty indentation puts the whole value on one line, without line breaks between members.
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

bool WriteJsonFile(const std::string& path, const Json::Value& value) {
  return WriteTextFile(path, value.toStyledString());
}

bool WriteCompactJsonFile(const std::string& path, const Json::Value& value) {
  // The compact text carries no line end of its own, so one is added for the file.
  return WriteTextFile(path, JsonToCompactString(value) + "\n");
}

// Use the output only after a true result, since the parser may have filled part of it before
// failing.
bool ParseJsonFile(const std::string& path, Json::Value* out) {
  std::vector<uint8_t> data;
  if (!fileutils::ReadWholeFile(path, &data)) {
    HV_LOGF(ERROR, "failed in ReadWholeFile for %s", path.c_str());
    return false;
  }
  // The added byte gives even an empty file a valid pointer; the parse call leaves it out of the
  // range by subtracting 1.
  data.push_back('\0');
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = true;
  // Lets the root be a plain value such as a number or string, not just an object or array.
  builder["strictRoot"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const char* text = reinterpret_cast<const char*>(data.data());
  std::string errors;
  bool parsed = false;
  // jsoncpp throws, rather than reports, some faults of the text (nesting
  // deeper than its limit among them); the file is outside input either way.
  try {
    parsed = reader->parse(text, text + data.size() - 1, out, &errors);
  } catch (const std::exception& error) {
    errors = error.what();
  }
  // A throw leaves parsed false, so reported and thrown faults end in the same log line and
  // result.
  if (!parsed) {
    HV_LOGF(ERROR, "failed to parse %s", path.c_str());
    return false;
  }
  return true;
}

}  // namespace hv_utility
