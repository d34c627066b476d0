#include "TroubleShootingIndex.h"

#include <json/json.h>

#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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

// The names the index lists per executable, gathered once a merge for each executable that an
// entry names, so that each entry's name is looked up at once instead of in a walk through every
// name of its executable. The views point into the index's own texts, which appending keeps.
class ListedNames {
 public:
  explicit ListedNames(Json::Value* root) : root_(root) {}

  // Adds `log_file` to the member `executable` unless listed; false when that member is no array.
  bool Add(const std::string& executable, const std::string& log_file, bool* added) {
    if (root_->isMember(executable) && !(*root_)[executable].isArray()) return false;
    Json::Value& files = (*root_)[executable];
    if (files.isNull()) files = Json::Value(Json::arrayValue);
    std::unordered_set<std::string_view>& names = NamesOf(executable, files);
    if (names.count(log_file) != 0) return true;
    const Json::Value& appended = files.append(log_file);
    names.insert(View(appended));
    *added = true;
    return true;
  }

 private:
  static std::string_view View(const Json::Value& text) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!text.getString(&begin, &end)) return std::string_view();
    return std::string_view(begin, static_cast<size_t>(end - begin));
  }

  std::unordered_set<std::string_view>& NamesOf(const std::string& executable,
                                                const Json::Value& files) {
    auto found = names_.find(executable);
    if (found != names_.end()) return found->second;
    std::unordered_set<std::string_view>& names = names_[executable];
    names.reserve(files.size());
    for (const Json::Value& file : files) {
      if (file.isString()) names.insert(View(file));
    }
    return names;
  }

  Json::Value* root_;
  std::unordered_map<std::string, std::unordered_set<std::string_view>> names_;
};

// JSON text without the blanks between its tokens (those within strings stay).
std::string WithoutBlanks(const std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      continue;
    }
    kept += c;
  }
  return kept;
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
  bool added = false;
  return ReadTroubleShootingIndex(existing, is_new, &root) &&
         ListedNames(&root).Add(executable, log_file, &added) &&
         WriteTroubleShootingIndex(root, updated);
}

std::string TroubleShootingEntry(const std::string& executable, const std::string& log_file) {
  Json::Value root;
  root[executable].append(log_file);
  std::string text;
  WriteTroubleShootingIndex(root, &text);
  return text;
}

bool ReadTroubleShootingEntry(const std::string& text, std::string* executable,
                              std::string* log_file) {
  Json::Value entry;
  if (!ParseTroubleShootingIndex(text, &entry) || !entry.isObject() || entry.size() != 1) {
    return false;
  }
  const std::string name = entry.getMemberNames().front();
  const Json::Value& files = entry[name];
  if (!files.isArray() || files.size() != 1 || !files[0].isString()) return false;
  // The parser lets comments, repeated members and such through; the entry must be the writer's
  // text itself, up to the blanks between its tokens, which is strict JSON.
  if (WithoutBlanks(text) != WithoutBlanks(TroubleShootingEntry(name, files[0].asString()))) {
    return false;
  }
  *executable = name;
  *log_file = files[0].asString();
  return true;
}

bool MergeTroubleShootingEntries(const std::string& existing, bool is_new,
                                 const std::vector<std::string>& entries, std::string* updated,
                                 std::vector<EntryMerge>* merged) {
  Json::Value root;
  if (!ReadTroubleShootingIndex(existing, is_new, &root)) return false;
  merged->assign(entries.size(), EntryMerge::kRefused);
  ListedNames listed(&root);
  bool changed = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string executable;
    std::string log_file;
    if (!ReadTroubleShootingEntry(entries[i], &executable, &log_file)) continue;
    (*merged)[i] = listed.Add(executable, log_file, &changed) ? EntryMerge::kListed
                                                             : EntryMerge::kNotListed;
  }
  updated->clear();
  return !changed || WriteTroubleShootingIndex(root, updated);
}

}  // namespace Logger
