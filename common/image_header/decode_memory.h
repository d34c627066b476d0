// What decoding a photo costs in memory, told from its header: the decoded
// picture and what the decoder holds beside it while it works, which for some
// formats is several times the picture. The encoded file itself is not in it.
#pragma once

#include <cstdint>

#include "image_header/image_header.h"

namespace image_header {

// The most bytes the system's decoder holds at once to decode an image of
// this size and format into an 8-bit, three-channel picture.
uint64_t DecodeMemory(const ImageSize& size);

}  // namespace image_header
