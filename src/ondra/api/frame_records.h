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
  FRAME_TYPE_CPU = 1,
  FRAME_TYPE_GPU = 2,
};

// Pixel formats of the buffers that callers hand to frames and renderers.
enum PixelFormat : uint32_t {
  PIXEL_FORMAT_BGR = 1,
  PIXEL_FORMAT_RGB = 3,
  PIXEL_FORMAT_UNSET = 4,  // what a frame reports before Initialize and after Finalize
  PIXEL_FORMAT_NV12 = 5,
  PIXEL_FORMAT_BGRA = 6,
  PIXEL_FORMAT_RGBA = 7,
  PIXEL_FORMAT_YUY2 = 8,
};

static_assert(sizeof(NormalizeParameters) == 24, "NormalizeParameters layout");

}  // namespace HVF
