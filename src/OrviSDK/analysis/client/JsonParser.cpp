/*
 * Reads, extends and rewrites a JSON object of string lists, held in memory as a map. Both
 * ReadJson forms lead to Parse, which tries the whole text as JSON and falls back to reading it
 * line by line. Escape and IsStringBody keep the map's one rule, that keys and values are already
 * escaped, so ToText only puts quotes around them. Reading appends to the map while SaveJson
 * replaces the file with it, so entries of an existing file survive only when it is read before
 * saving.
 */
#include "client/JsonParser.h"

#include <json/json.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <sstream>

#include "hv_utility/file/shared_folder.h"

namespace OrviSDKClient {
namespace {

namespace fu = hv_utility::fileutils;

// The record grows by one line per failed load.
constexpr uint64_t kJsonParserMaxSize = 64 << 20;

// The text between the first and the last double quote of a line; false without two of them.
bool JsonParserQuoted(const std::string& line, std::string* text) {
  const size_t first = line.find('"');
  // Searching from the end keeps quotes inside the value: the line "a"b", gives a"b, which
  // JsonParserKept then escapes.
  const size_t last = line.rfind('"');
  if (first == std::string::npos || last == first) return false;
  *text = line.substr(first + 1, last - first - 1);
  return true;
}

// The text as it is when it is a valid string body, else escaped.
std::string JsonParserKept(const std::string& raw) {
  // Escaping a valid body again would double its backslashes on each load and save.
  return JsonParser::IsStringBody(raw) ? raw : JsonParser::Escape(raw);
}

bool JsonParserIsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of a "\uXXXX" escape at `at` (the backslash), or -1.
long JsonParserUnicodeUnit(const std::string& body, size_t at) {
  // The length test also covers an `at` beyond the end, which IsStringBody passes when a high
  // surrogate is the last escape.
  if (at + 6 > body.size() || body[at] != '\\' || body[at + 1] != 'u') return -1;
  for (size_t i = at + 2; i < at + 6; ++i) {
    if (!JsonParserIsHex(body[i])) return -1;
  }
  return std::stol(body.substr(at + 2, 4), nullptr, 16);
}

}  // namespace

bool JsonParser::ReadJson() {
  fu::SharedFolder folder;
  std::string name;
  switch (fu::SharedFolder::OpenParentOf(path_, &folder, &name)) {
    case fu::SharedFolderStatus::kOpened:
      return ReadJson(folder, name);
    case fu::SharedFolderStatus::kMissing:
      return true;
    default:
      return false;
  }
}

bool JsonParser::ReadJson(const fu::SharedFolder& folder, const std::string& name) {
  std::string text;
  const fu::SharedFileStatus read = folder.ReadFile(name, kJsonParserMaxSize, &text);
  if (read == fu::SharedFileStatus::kMissing) return true;
  if (read == fu::SharedFileStatus::kNotRegular) {
    fu::ReportNotRegularFile(folder.PathOf(name), "left as it is");
  }
  // False tells the caller not to save over a file whose entries were not taken in.
  if (read != fu::SharedFileStatus::kOpened) return false;
  std::istringstream stream(text);
  Parse(stream);
  return true;
}

bool JsonParser::ParseJsonText(const std::string& text) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  // jsoncpp throws, rather than answering false, when the nesting exceeds its stack limit.
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) ||
        !root.isObject()) {
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  for (const std::string& key : root.getMemberNames()) {
    const Json::Value& values = root[key];
    if (!values.isArray()) continue;
    std::vector<std::string>& list = entries_[Escape(key)];
    for (const Json::Value& value : values) {
      if (value.isString()) list.push_back(Escape(value.asString()));
    }
  }
  return true;
}

void JsonParser::Parse(std::istream& stream) {
  // The stream can be consumed only once, and the line reading below needs the text again.
  const std::string whole((std::istreambuf_iterator<char>(stream)),
                          std::istreambuf_iterator<char>());
  // A failed ParseJsonText has added nothing to the map, so the fallback cannot enter values
  // twice.
  if (ParseJsonText(whole)) return;
  std::istringstream text(whole);
  std::string line;
  std::string key;
  // A separate flag is needed because an empty string is a valid key.
  bool haveKey = false;
  bool inList = false;
  while (std::getline(text, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    const char lead = line[start];
    std::string quoted;
    if (inList) {
      // A list ends at its own closing line only, so a value holding "]" stays a value.
      if (lead == ']') {
        inList = false;
      } else if (lead == '"' && haveKey && JsonParserQuoted(line, &quoted)) {
        entries_[key].push_back(JsonParserKept(quoted));
      }
    } else if (lead == '[') {
      inList = true;
    } else if (lead == '"' && JsonParserQuoted(line, &quoted)) {
      key = JsonParserKept(quoted);
      haveKey = true;
      // Makes an empty list for a new key; a repeated key goes on filling the list it has.
      entries_[key];
    }
  }
}

void JsonParser::AddLog(const std::string& key, const std::string& value) {
  entries_[Escape(key)].push_back(Escape(value));
}

std::string JsonParser::ToText() const {
  std::string text = "{\n";
  size_t keysLeft = entries_.size();
  for (const auto& [key, values] : entries_) {
    // Key, brackets and values each get a line of their own, which the line reading in Parse
    // relies on.
    text += "\t\"" + key + "\" : \n\t[\n";
    for (size_t i = 0; i < values.size(); ++i) {
      text += "\t\t\"" + values[i] + (i + 1 < values.size() ? "\",\n" : "\"\n");
    }
    // Counts down so that the last key gets no comma: with two keys the tests see 1, then 0.
    text += --keysLeft > 0 ? "\t],\n" : "\t]\n";
  }
  text += "}\n";
  return text;
}

bool JsonParser::SaveJson() const {
  fu::SharedFolder folder;
  std::string name;
  return fu::SharedFolder::OpenParentOf(path_, &folder, &name) == fu::SharedFolderStatus::kOpened &&
         SaveJson(folder, name);
}

bool JsonParser::SaveJson(const fu::SharedFolder& folder, const std::string& name) const {
  return folder.ReplaceFile(name, ToText());
}

std::string JsonParser::Escape(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
    // character below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '"':
        escaped += "\\\"";
        break;
      case '\b':
        escaped += "\\b";
        break;
      case '\f':
        escaped += "\\f";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      default:
        if (byte < 0x20) {
          char unit[8];
          std::snprintf(unit, sizeof(unit), "\\u%04x", byte);
          escaped += unit;
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

bool JsonParser::IsStringBody(const std::string& body) {
  for (size_t i = 0; i < body.size(); ++i) {
    const auto byte = static_cast<unsigned char>(body[i]);
    if (byte < 0x20 || byte == '"') return false;
    if (byte != '\\') continue;
    if (i + 1 >= body.size()) return false;
    const char kind = body[i + 1];
    if (kind != 'u') {
      if (std::string("\"\\/bfnrt").find(kind) == std::string::npos) return false;
      // Steps over the escaped character, so that the quote in \" is not taken for a bare one.
      ++i;
      continue;
    }
    const long unit = JsonParserUnicodeUnit(body, i);
    // A low surrogate is valid only after a high one, where the branch below consumes it.
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = JsonParserUnicodeUnit(body, i + 6);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      i += 6;
    }
    i += 5;
  }
  return true;
}

}  // namespace OrviSDKClient
