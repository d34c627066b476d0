// The header reader on arbitrary bytes: it must answer, never crash or read
// outside what it was given, and a size it gives has sides below 2^32.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "image_header/image_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto found = image_header::ReadImageSize(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (found && (found->width >> 32 != 0 || found->height >> 32 != 0)) std::abort();
  return 0;
}
