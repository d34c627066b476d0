// Turns the text network description of the model writer into the runtime's
// binary form, the form that scrambled network files hold.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <layer.h>

namespace ondra_test {

// Appends the four bytes in the host's byte order. The pointer is taken after the resize, which
// may move the storage.
inline void AppendInt(std::vector<uint8_t>* out, int32_t value) {
  const size_t offset = out->size();
  out->resize(offset + sizeof(value));
  std::memcpy(out->data() + offset, &value, sizeof(value));
}

// Integers stay integers; a value with a point or an exponent is a float.
inline void AppendParamValue(std::vector<uint8_t>* out, const std::string& value) {
  if (value.find_first_of(".eE") == std::string::npos) {
    AppendInt(out, std::stoi(value));
    return;
  }
  // The float's bit pattern is stored in an integer slot, so 0.5 goes out as 0x3F000000.
  const float f = std::stof(value);
  int32_t bits = 0;
  std::memcpy(&bits, &f, sizeof(bits));
  AppendInt(out, bits);
}

// Writes the three header numbers, then for each layer its type index, its blob counts, the blob
// indices and the parameters. Blob names are not written: a name gets its index where a layer
// produces it, so a layer must come after those whose outputs it reads, or blobs.at throws.
inline std::vector<uint8_t> BinaryParamFromText(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  int32_t magic = 0, layer_count = 0, blob_count = 0;
  lines >> magic >> layer_count >> blob_count;
  std::getline(lines, line);
  std::vector<uint8_t> out;
  AppendInt(&out, magic);
  AppendInt(&out, layer_count);
  AppendInt(&out, blob_count);
  std::map<std::string, int32_t> blobs;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string type, name;
    int32_t bottoms = 0, tops = 0;
    fields >> type >> name >> bottoms >> tops;
    const int32_t type_index = ncnn::layer_to_index(type.c_str());
    if (type_index < 0) throw std::runtime_error("unknown layer " + type);
    AppendInt(&out, type_index);
    AppendInt(&out, bottoms);
    AppendInt(&out, tops);
    for (int32_t i = 0; i < bottoms; ++i) {
      std::string blob;
      fields >> blob;
      AppendInt(&out, blobs.at(blob));
    }
    for (int32_t i = 0; i < tops; ++i) {
      std::string blob;
      fields >> blob;
      // The size before insertion is the next free index: the first output blob gets 0, the second
      // 1.
      const int32_t index = static_cast<int32_t>(blobs.size());
      blobs.emplace(blob, index);
      AppendInt(&out, index);
    }
    std::string param;
    while (fields >> param) {
      const size_t equals = param.find('=');
      const int32_t id = std::stoi(param.substr(0, equals));
      AppendInt(&out, id);
      std::string values = param.substr(equals + 1);
      // Ids of -23300 and below mark arrays, whose comma-separated items already start with the
      // length. For example, -23300=2,5,6 appends the id and then 2, 5 and 6.
      if (id > -23300) {
        AppendParamValue(&out, values);
        continue;
      }
      std::istringstream items(values);
      std::string item;
      while (std::getline(items, item, ',')) AppendParamValue(&out, item);
    }
    // No parameter count is written, so this marker is what ends the layer's list.
    AppendInt(&out, -233);
  }
  return out;
}

}  // namespace ondra_test
