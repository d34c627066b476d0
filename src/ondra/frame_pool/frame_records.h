// Records and codes shared by every frame, pool and renderer of the engine and
// by the vendor SDK that drives them; their layout is part of the binary
// contract between the two libraries.
#pragma once

#include <cstdint>

namespace HVF {

// A rectangle in frame pixels; x and y may be negative.
struct CropRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// A 2 x 3 affine matrix in row order (a00, a01, a02, a10, a11, a12).
struct WarpParameters {
  float values[6];
};

// Per-channel mean then scale; channel 0 is blue.
struct NormalizeParameters {
  float mean[3];
  float scale[3];
};

enum FrameType : int32_t {
  kCpuFrame = 1,
  kGpuFrame = 2,
};

// Pixel formats of the buffers that callers hand to frames and renderers.
enum PixelFormat : uint32_t {
  kPixelFormatBgr = 1,
  kPixelFormatRgb = 3,
  kPixelFormatUnset = 4,
  kPixelFormatNv12 = 5,
  kPixelFormatBgra = 6,
  kPixelFormatRgba = 7,
  kPixelFormatYuy2 = 8,
};

static_assert(sizeof(CropRect) == 16, "CropRect layout");
static_assert(sizeof(WarpParameters) == 24, "WarpParameters layout");
static_assert(sizeof(NormalizeParameters) == 24, "NormalizeParameters layout");

}  // namespace HVF
