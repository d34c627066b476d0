// An image handed to the SDK and the face boxes found on it.
#pragma once

#include <cstddef>
#include <cstdint>

struct FR_Image {
  uint32_t size;  // 40
  void* data;     // for pixel format 1000 an IOrviVideoFrame
  uint32_t width;
  uint32_t height;
  uint32_t stride;  // bytes per row
  uint32_t channels;
  uint32_t pixelFormat;  // 1 BGRA, 2 RGBA, 3 BGR, 4 RGB, 1000 video frame, 1101 BGR on the GPU
};

struct FR_FaceInfo {
  uint32_t size;  // 24
  float confidence;
  uint32_t validFlags;  // 0x1 mask-occlusion bits valid, 0x2 box valid, 0x4 set by the engine
  int16_t left;
  int16_t top;
  int16_t right;
  int16_t bottom;
  uint32_t maskOcclusion;
};

static_assert(sizeof(FR_Image) == 40, "FR_Image is 40 bytes");
static_assert(offsetof(FR_Image, data) == 8, "FR_Image layout");
static_assert(offsetof(FR_Image, width) == 16, "FR_Image layout");
static_assert(offsetof(FR_Image, pixelFormat) == 32, "FR_Image layout");
static_assert(sizeof(FR_FaceInfo) == 24, "FR_FaceInfo is 24 bytes");
static_assert(offsetof(FR_FaceInfo, left) == 12, "FR_FaceInfo layout");
static_assert(offsetof(FR_FaceInfo, maskOcclusion) == 20, "FR_FaceInfo layout");
