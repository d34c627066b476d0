// The start of a PNG file up to the size it declares: what a reader of image
// headers sees of a photo of any size, in a few bytes.
#pragma once

#include <cstdint>
#include <string>

namespace face_test {

inline std::string PngHeader(uint32_t width, uint32_t height) {
  std::string header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t side : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>(side >> shift));
  }
  // Eight-bit colour, then the chunk's checksum, which no header reader checks.
  return header + std::string("\x08\x02\0\0\0\0\0\0\0", 9);
}

}  // namespace face_test
