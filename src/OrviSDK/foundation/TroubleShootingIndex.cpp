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

// Whether `root` is a non-empty object whose members are all arrays of texts.
bool IsTroubleShootingEntry(const Json::Value& root) {
  if (!root.isObject() || root.empty()) return false;
  for (const Json::Value& files : root) {
    if (!files.isArray()) return false;
    for (const Json::Value& file : files) {
      if (!file.isString()) return false;
    }
  }
  return true;
}

// False when the index's member of `executable` is something other than an array; *added tells
// whether the name was new to it.
bool AddTroubleShootingName(const std::string& executable, const std::string& log_file,
                            Json::Value* root, bool* added = nullptr) {
  if (root->isMember(executable) && !(*root)[executable].isArray()) return false;
  Json::Value& files = (*root)[executable];
  if (files.isNull()) files = Json::Value(Json::arrayValue);
  for (const Json::Value& entry : files) {
    if (entry.isString() && entry.asString() == log_file) return true;
  }
  files.append(log_file);
  if (added != nullptr) *added = true;
  return true;
}

bool WriteTroubleShootingIndex(const Json::Value& root, std::string* text) {
  try {
    Json::StreamWriterBuilder writer;
    *text = Json::writeString(writer, root);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool ReadTroubleShootingIndex(const std::string& existing, bool is_new, Json::Value* root) {
  if (is_new) return true;
  return ParseTroubleShootingIndex(existing, root) && root->isObject() && !root->empty();
}

}  // namespace

bool AddToTroubleShootingIndex(const std::string& existing, bool is_new,
                               const std::string& executable, const std::string& log_file,
                               std::string* updated) {
  Json::Value root;
  return ReadTroubleShootingIndex(existing, is_new, &root) &&
         AddTroubleShootingName(executable, log_file, &root) &&
         WriteTroubleShootingIndex(root, updated);
}

std::string TroubleShootingEntry(const std::string& executable, const std::string& log_file) {
  Json::Value root;
  root[executable].append(log_file);
  std::string text;
  WriteTroubleShootingIndex(root, &text);
  return text;
}

bool MergeTroubleShootingEntries(const std::string& existing, bool is_new,
                                 const std::vector<std::string>& entries, std::string* updated,
                                 std::vector<bool>* listed) {
  Json::Value root;
  if (!ReadTroubleShootingIndex(existing, is_new, &root)) return false;
  listed->assign(entries.size(), false);
  bool changed = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    Json::Value entry;
    if (!ParseTroubleShootingIndex(entries[i], &entry) || !IsTroubleShootingEntry(entry)) continue;
    bool all = true;
    for (const std::string& executable : entry.getMemberNames()) {
      for (const Json::Value& file : entry[executable]) {
        all = AddTroubleShootingName(executable, file.asString(), &root, &changed) && all;
      }
    }
    (*listed)[i] = all;
  }
  updated->clear();
  return !changed || WriteTroubleShootingIndex(root, updated);
}

}  // namespace Logger
