#include "TroubleShootingIndex.h"

#include <json/json.h>

#include <memory>

namespace Logger {
namespace {

bool ParseTroubleShootingIndex(const std::string& text, Json::Value* root) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), root, &errors);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool AddToTroubleShootingIndex(const std::string& existing, bool is_new,
                               const std::string& executable, const std::string& log_file,
                               std::string* updated) {
  Json::Value root;
  if (!is_new) {
    if (!ParseTroubleShootingIndex(existing, &root) || !root.isObject() || root.empty()) {
      return false;
    }
  }
  if (root.isMember(executable) && !root[executable].isArray()) return false;
  Json::Value& files = root[executable];
  if (files.isNull()) files = Json::Value(Json::arrayValue);
  bool listed = false;
  for (const Json::Value& entry : files) {
    listed = listed || (entry.isString() && entry.asString() == log_file);
  }
  if (!listed) files.append(log_file);
  try {
    Json::StreamWriterBuilder writer;
    *updated = Json::writeString(writer, root);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace Logger
