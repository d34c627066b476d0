// The scrambled network description (*.g): read and unscrambled, then
// checked and handed to the runtime the way the attribute engine loads it.
#include <cstddef>
#include <cstdint>

#include <net.h>

#include "description_fuzz_file.h"
#include "ondra/inference_engine/encrypted_file.h"
#include "ondra/inference_engine/network_param_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = description_fuzz::WriteInput("network.g", data, size);
  HVF::EncryptedFile file;
  if (!file.Initialize(path)) return 0;
  ncnn::Net net;
  HVF::LoadNetworkParam(file.GetPlainData(), file.GetPlainDataSize(), &net);
  return 0;
}
