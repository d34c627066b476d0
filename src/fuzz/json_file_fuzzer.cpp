// The JSON file reader of the utility layer, through which the threshold file
// (model_threshold.json) and the attribute descriptions are parsed, with the
// typed member readers applied to what it returns.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "description_fuzz_file.h"
#include "hv_utility/json/json_utility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = description_fuzz::WriteInput("model_threshold.json", data, size);
  Json::Value root;
  if (!hv_utility::ParseJsonFile(path, &root) || !root.isObject()) return 0;
  for (const std::string& name : root.getMemberNames()) {
    const Json::Value& entry = root[name];
    double number = 0;
    std::string text;
    std::vector<double> numbers;
    std::vector<std::string> texts;
    for (const char* key : {"far_0.000001", "far_0.001000", "far_0.010000"}) {
      hv_utility::ReadJsonMember(entry, key, &number);
      hv_utility::ReadJsonMember(entry, key, &text);
    }
    hv_utility::ReadJson(entry, &numbers);
    hv_utility::ReadJson(entry, &texts);
    hv_utility::ReadJsonElement(entry, 0, &number);
  }
  return 0;
}
