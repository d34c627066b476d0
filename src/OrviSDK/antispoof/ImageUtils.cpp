/*
 * Samples, crops, resizes and warps interleaved 8-bit images in records the caller supplies,
 * keeping no state between calls. Small helpers check that a record is usable and clip a rectangle
 * to the source before the cropping code touches pixels. Resizing, crop-and-resize and anchor
 * alignment work out a source position for an output pixel and hand it to bilinearInterpolation,
 * while plain cropping copies rows. Crops that fill a buffer clear it first, so what the source
 * does not cover reads as 0. View crops share the source's buffer, which must outlive them.
 */
#include "ImageUtils.h"

#include <algorithm>
#include <cstring>

#include "hv_utility/math/similarity_transform.h"

namespace {

using HVF::HVFMultiArray;
using HVF::HVFShortPoint;

bool ImgUtilHasPixels(const HVFMultiArray& image) {
  return image.valid != 0 && image.data != nullptr && image.width > 0 && image.height > 0;
}

// Clears whole rows, padding included, so dst has to own height * stride bytes from data.
void ImgUtilZeroFill(HVFMultiArray* dst) {
  if (dst != nullptr && dst->data != nullptr) {
    std::memset(dst->data, 0, static_cast<size_t>(dst->height) * dst->stride);
  }
}

// The part of a rectangle (inclusive corners) that lies on the source.
struct ImgUtilCover {
  int left, top, right, bottom;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

// On a source 4 wide, columns -2..3 become 0..3. After a false return the cover must not be used:
// it may be unset or hold crossed edges.
bool ImgUtilCoverOf(const HVFMultiArray& src, HVFShortPoint topLeft, HVFShortPoint bottomRight,
                    ImgUtilCover* cover) {
  if (bottomRight.x < topLeft.x || bottomRight.y < topLeft.y) return false;
  cover->left = std::max(0, static_cast<int>(topLeft.x));
  cover->top = std::max(0, static_cast<int>(topLeft.y));
  cover->right = std::min(static_cast<int>(src.width) - 1, static_cast<int>(bottomRight.x));
  cover->bottom = std::min(static_cast<int>(src.height) - 1, static_cast<int>(bottomRight.y));
  return cover->left <= cover->right && cover->top <= cover->bottom;
}

// Inclusive corners, hence the -1: column 10 with width 5 ends at 14. The sum must fit 16 bits, or
// the cast changes it.
HVFShortPoint ImgUtilFarCorner(HVFShortPoint topLeft, unsigned width, unsigned height) {
  return {static_cast<int16_t>(topLeft.x + static_cast<int>(width) - 1),
          static_cast<int16_t>(topLeft.y + static_cast<int>(height) - 1)};
}

// Requirements of the copying operations: a usable source, a usable dst of the given size and
// the same channel count.
bool ImgUtilFits(const HVFMultiArray& src, const HVFMultiArray* dst, unsigned width,
                 unsigned height) {
  return ImgUtilHasPixels(src) && dst != nullptr && ImgUtilHasPixels(*dst) && dst->width == width &&
         dst->height == height && dst->channels == src.channels;
}

// Does no bounds check: callers pass positions known to lie on the image.
uint8_t* ImgUtilPixel(const HVFMultiArray& image, int x, int y) {
  return image.data + static_cast<size_t>(y) * image.stride +
         static_cast<size_t>(x) * image.channels;
}

}  // namespace

void ImageUtils::computeSimilarityTransform(const float* source, unsigned n, const float* target,
                                            float* out) {
  if (source == nullptr || target == nullptr || out == nullptr) return;
  hv_utility::FitSimilarityLeastSquares(source, n / 2, target, out);
}

// Blends a 2x2 block with weights in steps of 1/256. At x = 2.5 on an exact row, fx is 128 and fy
// 0, so neighbours 100 and 200 give 300 * 128 * 256 >> 16 = 150.
void ImageUtils::bilinearInterpolation(const HVFMultiArray& src, float x, float y, uint8_t* out) {
  int x0 = static_cast<int>(x);
  int y0 = static_cast<int>(y);
  int fx = static_cast<int>((x - static_cast<float>(x0)) * 256.0f);
  int fy = static_cast<int>((y - static_cast<float>(y0)) * 256.0f);
  const int width = static_cast<int16_t>(src.width);
  const int height = static_cast<int16_t>(src.height);
  // The last column has no right neighbour, so an exact hit steps back one pixel and puts the
  // whole weight on the right. With width 8, x = 7 becomes x0 = 6 and fx = 256; otherwise the
  // range test below would make it 0.
  if (fx == 0 && x0 == width - 1) {
    x0 = width - 2;
    fx = 256;
  }
  if (fy == 0 && y0 == height - 1) {
    y0 = height - 2;
    fy = 256;
  }
  const uint32_t channels = std::min<uint32_t>(src.channels, 4);
  std::memset(out, 0, src.channels);
  // Casting rounds towards zero, so x = -0.5 gives x0 = 0 and fx = -128: only the sign of the
  // fraction shows that it lies outside.
  if (x0 < 0 || y0 < 0 || x0 >= width - 1 || y0 >= height - 1 || fx < 0 || fy < 0) return;
  const uint8_t* p00 = ImgUtilPixel(src, x0, y0);
  const uint8_t* p10 = p00 + src.channels;
  const uint8_t* p01 = p00 + src.stride;
  const uint8_t* p11 = p01 + src.channels;
  for (uint32_t c = 0; c < channels; ++c) {
    // The four weights add up to 65536, so the sum is at most 255 * 65536, which fits 32 bits and
    // shifts down to 255.
    const int32_t value = p00[c] * (256 - fx) * (256 - fy) + p10[c] * fx * (256 - fy) +
                          p01[c] * (256 - fx) * fy + p11[c] * fx * fy;
    out[c] = static_cast<uint8_t>(value >> 16);
  }
}

void ImageUtils::bilinearResize(const HVFMultiArray& src, unsigned width, unsigned height,
                                HVFMultiArray* dst) {
  if (!ImgUtilFits(src, dst, width, height)) return;
  // Output column i reads source column i * sx, with no half-pixel shift: from 8 columns to 4, sx
  // is 2 and columns 0, 2, 4 and 6 are read.
  const float sx = static_cast<float>(src.width) / static_cast<float>(width);
  const float sy = static_cast<float>(src.height) / static_cast<float>(height);
  for (unsigned j = 0; j < height; ++j) {
    for (unsigned i = 0; i < width; ++i) {
      bilinearInterpolation(src, static_cast<float>(i) * sx, static_cast<float>(j) * sy,
                            ImgUtilPixel(*dst, static_cast<int>(i), static_cast<int>(j)));
    }
  }
}

void ImageUtils::crop(const HVFMultiArray& src, HVFShortPoint topLeft, unsigned width,
                      unsigned height, HVFMultiArray* dst) {
  // Clearing comes before the checks, so a call that is turned down also leaves zeros, and dst
  // must not share pixels with src.
  ImgUtilZeroFill(dst);
  ImgUtilCover cover{};
  if (width == 0 || height == 0 || !ImgUtilFits(src, dst, width, height) ||
      !ImgUtilCoverOf(src, topLeft, ImgUtilFarCorner(topLeft, width, height), &cover)) {
    return;
  }
  const size_t rowBytes = static_cast<size_t>(cover.width()) * src.channels;
  for (int y = cover.top; y <= cover.bottom; ++y) {
    // Subtracting topLeft turns source positions into dst ones: with topLeft.x = -2, source column
    // 0 lands in dst column 2.
    std::memcpy(ImgUtilPixel(*dst, cover.left - topLeft.x, y - topLeft.y),
                ImgUtilPixel(src, cover.left, y), rowBytes);
  }
}

void ImageUtils::crop(const HVFMultiArray& src, HVFShortPoint topLeft, HVFShortPoint bottomRight,
                      HVFMultiArray* dst) {
  const int width = bottomRight.x - topLeft.x + 1;
  const int height = bottomRight.y - topLeft.y + 1;
  if (width <= 0 || height <= 0) {
    ImgUtilZeroFill(dst);
    return;
  }
  crop(src, topLeft, static_cast<unsigned>(width), static_cast<unsigned>(height), dst);
}

// Unlike crop, this shrinks dst to the covered part, so callers must read the size back from it.
// On failure dst keeps its former contents.
void ImageUtils::cropNoBufferCopy(const HVFMultiArray& src, HVFShortPoint topLeft, unsigned width,
                                  unsigned height, HVFMultiArray* dst) {
  ImgUtilCover cover{};
  if (dst == nullptr || width == 0 || height == 0 || !ImgUtilHasPixels(src) ||
      !ImgUtilCoverOf(src, topLeft, ImgUtilFarCorner(topLeft, width, height), &cover)) {
    return;
  }
  *dst = src;
  // The stride copied from src still spans a full source row, which lets the view step from row to
  // row.
  dst->data = ImgUtilPixel(src, cover.left, cover.top);
  dst->width = static_cast<uint32_t>(cover.width());
  dst->height = static_cast<uint32_t>(cover.height());
}

void ImageUtils::cropNoBufferCopy(const HVFMultiArray& src, HVFShortPoint topLeft,
                                  HVFShortPoint bottomRight, HVFMultiArray* dst) {
  const int width = bottomRight.x - topLeft.x + 1;
  const int height = bottomRight.y - topLeft.y + 1;
  if (width <= 0 || height <= 0) return;
  cropNoBufferCopy(src, topLeft, static_cast<unsigned>(width), static_cast<unsigned>(height), dst);
}

void ImageUtils::cropAndBilinearResize(const HVFMultiArray& src, HVFShortPoint topLeft,
                                       HVFShortPoint bottomRight, unsigned width, unsigned height,
                                       bool transposed, HVFMultiArray* dst) {
  ImgUtilZeroFill(dst);
  ImgUtilCover cover{};
  // The width and height asked for describe the picture before transposing: 40 x 20 needs a dst 20
  // wide and 40 high.
  const unsigned dstWidth = transposed ? height : width;
  const unsigned dstHeight = transposed ? width : height;
  if (width == 0 || height == 0 || !ImgUtilFits(src, dst, dstWidth, dstHeight) ||
      !ImgUtilCoverOf(src, topLeft, bottomRight, &cover)) {
    return;
  }
  // The scale comes from the whole rectangle, not the clipped part, so clipping does not stretch
  // the picture. Columns -10..9 at width 10 give sx = 2; the cover starts at 0, so output begins
  // at column 5 and reads source columns 0, 2, 4, 6 and 8.
  const float sx = static_cast<float>(bottomRight.x - topLeft.x + 1) / static_cast<float>(width);
  const float sy = static_cast<float>(bottomRight.y - topLeft.y + 1) / static_cast<float>(height);
  const int startColumn = static_cast<int>(static_cast<float>(cover.left - topLeft.x) / sx);
  const int startRow = static_cast<int>(static_cast<float>(cover.top - topLeft.y) / sy);
  // The second limit keeps start plus count within dst even if float rounding goes upwards.
  const int columns = std::min(static_cast<int>(static_cast<float>(cover.width()) / sx),
                               static_cast<int>(width) - startColumn);
  const int rows = std::min(static_cast<int>(static_cast<float>(cover.height()) / sy),
                            static_cast<int>(height) - startRow);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      const float x = static_cast<float>(cover.left) + sx * static_cast<float>(j);
      const float y = static_cast<float>(cover.top) + sy * static_cast<float>(i);
      uint8_t* out = transposed ? ImgUtilPixel(*dst, startRow + i, startColumn + j)
                                : ImgUtilPixel(*dst, startColumn + j, startRow + i);
      bilinearInterpolation(src, x, y, out);
    }
  }
}

void ImageUtils::cropAndBilinearResize(const HVFMultiArray& src, HVFShortPoint topLeft,
                                       HVFShortPoint bottomRight, unsigned width, unsigned height,
                                       HVFMultiArray* dst) {
  cropAndBilinearResize(src, topLeft, bottomRight, width, height, false, dst);
}

void ImageUtils::cropAndBilinearResizeTransposed(const HVFMultiArray& src, HVFShortPoint topLeft,
                                                 HVFShortPoint bottomRight, unsigned width,
                                                 unsigned height, HVFMultiArray* dst) {
  cropAndBilinearResize(src, topLeft, bottomRight, width, height, true, dst);
}

void ImageUtils::alignWithAnchor(const float* anchors, unsigned n, const float* points,
                                 const HVFMultiArray& src, HVFMultiArray* dst) {
  // Four floats are two points, the fewest that fix the four unknowns of a similarity.
  if (anchors == nullptr || points == nullptr || dst == nullptr || !ImgUtilHasPixels(*dst) ||
      dst->channels != src.channels || n < 4) {
    return;
  }
  float m[6] = {};
  // The fit runs from anchors to points, that is from dst to src, so each dst pixel looks up one
  // source position and no holes appear. If the points are the anchors moved by (10, 20), dst
  // pixel (0, 0) reads source (10, 20).
  computeSimilarityTransform(anchors, n, points, m);
  for (uint32_t i = 0; i < dst->height; ++i) {
    for (uint32_t j = 0; j < dst->width; ++j) {
      const float x = m[0] * static_cast<float>(j) + m[1] * static_cast<float>(i) + m[2];
      const float y = m[3] * static_cast<float>(j) + m[4] * static_cast<float>(i) + m[5];
      uint8_t* out = ImgUtilPixel(*dst, static_cast<int>(j), static_cast<int>(i));
      if (ImgUtilHasPixels(src)) {
        bilinearInterpolation(src, x, y, out);
      } else {
        std::memset(out, 0, dst->channels);
      }
    }
  }
}

void ImageUtils::alignWithAnchor(const float* anchors, unsigned n,
                                 const HVF::HVFFeatureLandmark& landmark, const HVFMultiArray& src,
                                 HVFMultiArray* dst) {
  float points[10];
  for (int k = 0; k < 5; ++k) {
    points[2 * k] = landmark.points[k].x;
    points[2 * k + 1] = landmark.points[k].y;
  }
  // Five landmarks make 10 floats, so the cap keeps the fit from reading past the local array.
  alignWithAnchor(anchors, std::min(n, 10u), points, src, dst);
}
