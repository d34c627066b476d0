#include "image_header/decode_memory.h"

#include <cmath>
#include <cstddef>
#include <iterator>

namespace image_header {
namespace {

// Peak memory of a decode, per byte of the decoded picture and per byte of
// the decoder's block (ImageSize::block_pixels times block_pixel_bytes), with
// about a tenth of room above what was measured.
//
// Measured with decode_memory_bench (built with the benchmarks; it decodes
// each layout at two sizes in a fresh process, as the in-house library does,
// and takes the growth of peak resident memory between them, so that what a
// decoder sets up once does not count): OpenCV 4.6 on Debian 12, x86-64. The
// worst layout of each format gave:
//   BMP 1.00 (24, 8 and 32 bits)            PNG 1.00 (8 and 16 bits, one bit)
//   PBM/PGM/PPM 1.00, PAM 1.00, Sun 1.00    WebP 2.36 (lossless, with alpha)
//   JPEG 2.00 (progressive, colour), 1.66 (progressive, grey); four
//        full-size progressive components would take 1 + 4 x 0.66 = 3.64
//   Radiance 4.99    PFM 8.01 (colour)    JPEG 2000 7.15 (four 16-bit components)
//   TIFF 1.00, and 1.97 per block byte (a 1 x 1 image with one 4096 x 4096
//        tile of four 16-bit samples; 1.87 with three 8-bit samples)
//   OpenEXR 1.07, and 2.29 per block byte (DWAB, four float channels, 65536
//        columns by 256 rows: 13.2 times the picture)
struct DecodeCost {
  ImageFormat format;
  double per_picture_byte;
  double per_block_byte;
};

constexpr DecodeCost kDecodeCosts[] = {
    {ImageFormat::kBmp, 1.1, 0},       {ImageFormat::kRadiance, 5.5, 0},
    {ImageFormat::kJpeg, 4.0, 0},      {ImageFormat::kWebP, 2.6, 0},
    {ImageFormat::kSunRaster, 1.1, 0}, {ImageFormat::kPortableMap, 1.1, 0},
    {ImageFormat::kPam, 1.1, 0},       {ImageFormat::kPfm, 8.8, 0},
    {ImageFormat::kTiff, 1.1, 2.2},    {ImageFormat::kPng, 1.1, 0},
    {ImageFormat::kJpeg2000, 7.9, 0},  {ImageFormat::kOpenExr, 1.2, 2.5},
};

static_assert(std::size(kDecodeCosts) == static_cast<size_t>(ImageFormat::kOpenExr) + 1,
              "a cost for every format");

// A hostile header may declare any block: the product saturates.
uint64_t Bytes(double bytes) {
  constexpr double kMost = 1.8e19;
  return bytes >= kMost ? UINT64_MAX : static_cast<uint64_t>(std::ceil(bytes));
}

}  // namespace

uint64_t DecodeMemory(const ImageSize& size) {
  for (const DecodeCost& cost : kDecodeCosts) {
    if (cost.format != size.format) continue;
    double picture = static_cast<double>(size.Pixels() * kDecodedBytesPerPixel);
    double block =
        static_cast<double>(size.block_pixels) * static_cast<double>(size.block_pixel_bytes);
    return Bytes(picture * cost.per_picture_byte + block * cost.per_block_byte);
  }
  return UINT64_MAX;
}

}  // namespace image_header
