// Image operations on the engine's multi-array record: fixed-point bilinear sampling, resizing,
// cropping (copying or as a view), crop-and-resize and warping onto anchor points. The depth
// anti-spoofing engine aligns faces with computeSimilarityTransform.
#pragma once

#include <cstdint>

namespace HVF {

// Interleaved 8-bit image. A view shares another record's pixels and stride and owns nothing.
struct HVFMultiArray {
  uint8_t* data = nullptr;
  uint8_t valid = 0;      // non-zero: usable
  uint32_t channels = 0;  // bytes per pixel; sampling handles up to 4
  uint32_t width = 0;     // below 32768
  uint32_t height = 0;
  uint32_t stride = 0;  // bytes per row
};

// A pixel position. (The engine's float point is HVF::HVFPoint.)
struct HVFShortPoint {
  int16_t x;
  int16_t y;
};

// The first five points of an FR_FaceLandmark.
struct HVFFeatureLandmark {
  HVFShortPoint points[5];
};

}  // namespace HVF

// All operations leave the output untouched, or zero-filled, when a requirement fails.
class ImageUtils {
 public:
  // Least-squares similarity from `n` / 2 source points onto as many target points: out is
  // [a, c, tx, -c, a, ty], mapping (x, y) to (a x + c y + tx, -c x + a y + ty).
  static void computeSimilarityTransform(const float* source, unsigned n, const float* target,
                                         float* out);

  // One pixel (channel count bytes) sampled at (x, y) with 8 fraction bits per axis; 0 outside.
  static void bilinearInterpolation(const HVF::HVFMultiArray& src, float x, float y, uint8_t* out);
  static void bilinearResize(const HVF::HVFMultiArray& src, unsigned width, unsigned height,
                             HVF::HVFMultiArray* dst);

  // Copies the rectangle into dst (width x height); parts outside the source stay 0.
  static void crop(const HVF::HVFMultiArray& src, HVF::HVFShortPoint topLeft, unsigned width,
                   unsigned height, HVF::HVFMultiArray* dst);
  // The same rectangle by two inclusive corners.
  static void crop(const HVF::HVFMultiArray& src, HVF::HVFShortPoint topLeft,
                   HVF::HVFShortPoint bottomRight, HVF::HVFMultiArray* dst);
  // dst becomes a view of the rectangle clipped to the source.
  static void cropNoBufferCopy(const HVF::HVFMultiArray& src, HVF::HVFShortPoint topLeft,
                               unsigned width, unsigned height, HVF::HVFMultiArray* dst);
  static void cropNoBufferCopy(const HVF::HVFMultiArray& src, HVF::HVFShortPoint topLeft,
                               HVF::HVFShortPoint bottomRight, HVF::HVFMultiArray* dst);

  // Resamples the rectangle to width x height (dst is height x width when transposed).
  static void cropAndBilinearResize(const HVF::HVFMultiArray& src, HVF::HVFShortPoint topLeft,
                                    HVF::HVFShortPoint bottomRight, unsigned width, unsigned height,
                                    bool transposed, HVF::HVFMultiArray* dst);
  static void cropAndBilinearResize(const HVF::HVFMultiArray& src, HVF::HVFShortPoint topLeft,
                                    HVF::HVFShortPoint bottomRight, unsigned width, unsigned height,
                                    HVF::HVFMultiArray* dst);
  static void cropAndBilinearResizeTransposed(const HVF::HVFMultiArray& src,
                                              HVF::HVFShortPoint topLeft,
                                              HVF::HVFShortPoint bottomRight, unsigned width,
                                              unsigned height, HVF::HVFMultiArray* dst);

  // Warps src so that `points` land on `anchors` in dst (n floats each).
  static void alignWithAnchor(const float* anchors, unsigned n, const float* points,
                              const HVF::HVFMultiArray& src, HVF::HVFMultiArray* dst);
  static void alignWithAnchor(const float* anchors, unsigned n,
                              const HVF::HVFFeatureLandmark& landmark,
                              const HVF::HVFMultiArray& src, HVF::HVFMultiArray* dst);
};
