/*
 * Turns a photo's declared size and file length into limits on memory, waiting time and CPU time,
 * with sums that stop at the largest value instead of wrapping round to a small limit.
 */
#include "photo_decoding/decode_limits.h"

#include <algorithm>
#include <limits>

#include "image_header/decode_memory.h"

namespace photo_decoding {
namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// Dividing first detects the overflow before it happens; b is tested for 0 to keep that division
// valid.
uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  return b != 0 && a > std::numeric_limits<uint64_t>::max() / b
             ? std::numeric_limits<uint64_t>::max()
             : a * b;
}

}  // namespace

DecodeLimits LimitsFor(const image_header::ImageSize& size, uint64_t file_bytes) {
  DecodeLimits limits;
  limits.address_space_growth =
      SaturatingAdd(SaturatingAdd(kDecodeMemoryFloor, file_bytes),
                    SaturatingMultiply(kDecodeMemoryFactor, image_header::DecodeMemory(size)));
  // Pixels are below 2^64 / 1000 for any size the header reader tells.
  const uint64_t pixels = std::min<uint64_t>(size.Pixels(), uint64_t{1} << 40);
  // For 4000x3000, 12,000,000 * 1000 / 2^20 = 11444 ms, plus 5000 is 16444 ms; rounded up to 17 s,
  // that gives 18 CPU seconds. The cap of 2^40 pixels keeps the product within 64 bits.
  limits.time =
      kDecodeTimeFloor + std::chrono::milliseconds(pixels * 1000 / kPixelsPerDecodeSecond);
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(limits.time).count();
  limits.cpu_seconds = static_cast<uint32_t>(std::min<int64_t>(seconds + 1, 1 << 30));
  return limits;
}

}  // namespace photo_decoding
