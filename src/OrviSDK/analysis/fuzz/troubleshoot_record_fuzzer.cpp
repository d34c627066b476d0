// Feeds arbitrary bytes to the SDK client loader's reader of its trouble-shooting file, adds an
// entry as a failed load does, and checks that what it would write parses as JSON and reads back
// the same.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "client/JsonParser.h"

namespace {

OrviSDKClient::JsonParser::Entries FuzzReadBack(const std::string& text) {
  OrviSDKClient::JsonParser parser("");
  std::istringstream stream(text);
  parser.Parse(stream);
  return parser.entries();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OrviSDKClient::JsonParser parser("");
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  parser.Parse(stream);
  parser.AddLog("/opt/app \"x\"\\bin", "/home/u/log\t]\n\x01.log");
  const std::string written = parser.ToText();

  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(written.data(), written.data() + written.size(), &root, &errors) ||
      !root.isObject()) {
    __builtin_trap();
  }
  // Once written, the entries read back unchanged.
  OrviSDKClient::JsonParser again("");
  std::istringstream first(written);
  again.Parse(first);
  if (FuzzReadBack(again.ToText()) != again.entries()) __builtin_trap();
  return 0;
}
