// What one photo's decoding may take, set from its header before a byte of
// it is decoded. The limits are held by the system (the decoding process's
// address space and CPU time, the library's wait), whatever the decoder does
// with the bytes: a header can tell what an honest photo of its size needs,
// not what a decoder will do with a hostile one.
#pragma once

#include <chrono>
#include <cstdint>

#include "image_header/image_header.h"

namespace photo_decoding {

struct DecodeLimits {
  // How far the decoding process's address space may grow for the photo: its
  // bytes mapped, its decoder's working memory and its pixels.
  uint64_t address_space_growth = 0;
  // How long the library waits for the picture.
  std::chrono::milliseconds time{0};
  // The CPU time the decoding process may spend on the photo: the wait,
  // rounded up to whole seconds, and one more, so that the wait ends first
  // and this holds even if the library itself stalls.
  uint32_t cpu_seconds = 0;
};

// Room for any decoder's own set-up beside a photo's size.
constexpr uint64_t kDecodeMemoryFloor = uint64_t{64} << 20;
// The decode memory of a photo's format and size (image_header::DecodeMemory)
// is measured with about a tenth to spare, in resident memory; the limit is
// on address space, which the decoders reserve somewhat beyond what they
// touch.
constexpr uint64_t kDecodeMemoryFactor = 2;
constexpr std::chrono::milliseconds kDecodeTimeFloor{5000};
// A megapixel a second: some ten times slower than the slowest format
// (JPEG 2000) decodes on a desktop core.
constexpr uint64_t kPixelsPerDecodeSecond = uint64_t{1} << 20;

// The limits of a photo of `file_bytes` bytes whose header declares `size`.
DecodeLimits LimitsFor(const image_header::ImageSize& size, uint64_t file_bytes);

}  // namespace photo_decoding
