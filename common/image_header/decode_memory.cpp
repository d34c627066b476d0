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
// each layout at two sizes, each in a fresh process and as the in-house
// library decodes, and takes the growth of the peak resident memory between
// them, so that what a decoder sets up once does not count), OpenCV 4.6 on
// Debian 12, x86-64. The worst layout of each format, per picture byte:
//   BMP 1.00 (24, 8 and 32 bits)     PNG 1.00 (8 bits; 16 bits with alpha)
//   PPM 1.00 (8 and 16 bits)         PAM 1.00     Sun raster 1.00
//   TIFF 1.00 (8 bits; 16 bits with alpha; float)
//   OpenEXR 1.06 (float, ZIP); 1.92 (DWAB with alpha, 2000 rows, its block included)
//   WebP 2.67 (lossless with alpha; 2.34 without, 1.01 lossy)
//   JPEG 2.00 (progressive colour; 1.68 progressive grey, 1.01 baseline). A
//        progressive file of four full-size components, which the writer
//        here cannot make, would take 1 + 4 x 0.68 = 3.72.
//   Radiance 5.00    PFM 7.99 (colour; grey 1.67)
//   JPEG 2000 7.16 (16 bits with alpha; 5.36 8-bit colour)
// and per block byte:
//   TIFF 2.00 (a 1 x 1 image with one tile of 2048 and 4096 squared, 16-bit
//        RGBA; 1.96 8-bit RGB): the tile is decoded whole.
//   OpenEXR 2.01 (DWAB with alpha, 256 rows of 32768 and 65536 columns: some
//        13 times the picture; 2.29 in an earlier run on the same machine).
struct DecodeCost {
  ImageFormat format;
  double per_picture_byte;
  double per_block_byte;
};

constexpr DecodeCost kDecodeCosts[] = {
    {ImageFormat::kBmp, 1.1, 0},       {ImageFormat::kRadiance, 5.5, 0},
    {ImageFormat::kJpeg, 4.0, 0},      {ImageFormat::kWebP, 2.9, 0},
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
