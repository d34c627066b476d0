// The trouble-shooting record of the SDK client loader: a JSON object whose members are lists of
// strings (which programs failed to load the SDK, and the developer logs that tell why). It is
// written one item per line. Keys and values are kept JSON-escaped, so that the file always parses
// and entries read from it are written back with the same texts.
#pragma once

#include <istream>
#include <map>
#include <string>
#include <vector>

#include "hv_utility/file/shared_folder.h"

namespace OrviSDKClient {

class JsonParser {
 public:
  using Entries = std::map<std::string, std::vector<std::string>>;

  explicit JsonParser(std::string path) : path_(std::move(path)) {}

  // Adds the entries of the file `name` in `folder` when it exists. False, adding nothing, when
  // something is there that cannot be read: anything but a regular file is refused, with a line
  // on standard error. The form without arguments reads the file at the path given at
  // construction.
  bool ReadJson(const hv_utility::fileutils::SharedFolder& folder, const std::string& name);
  bool ReadJson();
  // Adds the entries of a text: of any JSON object of string lists (the SDK's own log writer
  // puts short lists on one line), else of the lines of the file's layout, where a key or value
  // that is not a valid JSON string body is taken as plain text.
  void Parse(std::istream& stream);
  // Appends `value` to the list of `key`, both escaped.
  void AddLog(const std::string& key, const std::string& value);
  // Replaces the file `name` in `folder` with the whole map as the SDK writes the files it shares
  // (whole, through a temporary file, with the shared mode); false, writing nothing, when that
  // fails. The form without arguments writes the file at the path given at construction.
  bool SaveJson(const hv_utility::fileutils::SharedFolder& folder, const std::string& name) const;
  bool SaveJson() const;
  // The map in the file's layout.
  std::string ToText() const;

  const Entries& entries() const { return entries_; }

  // `text` as the body of a JSON string: backslash, double quote and control characters escaped,
  // other bytes as they are.
  static std::string Escape(const std::string& text);
  // Whether `body` can stand between double quotes in a JSON text, surrogate halves paired.
  static bool IsStringBody(const std::string& body);

 private:
  // False when the text is not a JSON object.
  bool ParseJsonText(const std::string& text);

  std::string path_;
  Entries entries_;
};

}  // namespace OrviSDKClient
