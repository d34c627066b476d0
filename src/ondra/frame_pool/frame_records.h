// Records and codes shared by every frame, pool and renderer of the engine and
// by the vendor SDK that drives them; their layout is part of the binary
// contract between the two libraries.
#pragma once

#include <cstdint>

#include "ondra/api/hvf_records.h"  // CropRect, WarpParameters

namespace HVF {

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

static_assert(sizeof(NormalizeParameters) == 24, "NormalizeParameters layout");

}  // namespace HVF
