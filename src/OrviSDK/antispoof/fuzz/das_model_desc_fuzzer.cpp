// libFuzzer target: any bytes as the depth anti-spoofing settings file, read for two camera ids.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DasModelDesc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* camera : {"d415", ""}) {
    DasCameraDesc desc;
    std::string errors;
    DasModelDesc::Parse(text, camera, &desc, &errors);
  }
  return 0;
}
