// The header reader, and the walk that counts a JPEG file's scans, on
// arbitrary bytes: they must answer, never crash or read outside what they
// were given; a size the reader gives has sides below 2^32, and the walk
// stops counting one scan above its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "image_header/image_header.h"
#include "image_header/jpeg_scans.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto found = image_header::ReadImageSize(bytes);
  if (found && (found->width >> 32 != 0 || found->height >> 32 != 0)) std::abort();
  // As the bytes of a JPEG file after its start marker, with a bound they may reach.
  const std::string jpeg = "\xFF\xD8" + std::string(bytes);
  for (uint64_t most : {uint64_t{3}, image_header::kMaxJpegScans}) {
    if (image_header::CountJpegScans(jpeg, most) > most + 1) std::abort();
  }
  return 0;
}
