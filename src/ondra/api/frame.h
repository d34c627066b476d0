// The image-frame interface of the engine. The vendor SDK fills and reads
// frames through this table only, so the order of the operations and their
// argument lists must not change.
#pragma once

#include <cstdint>

#include "ondra/api/frame_records.h"

namespace HVF {

class Frame {
 public:
  virtual ~Frame() = default;

  virtual uint32_t GetWidth() = 0;
  virtual uint32_t GetHeight() = 0;
  virtual int32_t GetFormat() = 0;
  virtual FrameType GetFrameType() = 0;
  virtual float GetScale() = 0;

  // Converts the caller's picture to BGR and letter-boxes it into the frame.
  // A stride of 0 means rows follow each other without gaps.
  virtual bool SetFrame(const uint8_t* data, uint32_t stride, uint32_t width, uint32_t height,
                        FrameType type, uint32_t format) = 0;
  // Stores the caller's BGR picture as it is; the frame takes its size.
  virtual bool KeepFrame(const uint8_t* data, uint32_t stride, uint32_t width, uint32_t height,
                         FrameType type, uint32_t format) = 0;

  virtual bool WarpByteAndCroppedGrayFloat(float* dst, uint32_t width, uint32_t height, int32_t x,
                                           int32_t y, int32_t crop_width, int32_t crop_height,
                                           const WarpParameters* warp) = 0;
  virtual bool WarpInterleave(float* dst, bool swap_rb, uint32_t width, uint32_t height,
                              const WarpParameters* warp, float mean, float scale) = 0;
  virtual bool CropInterleave(float* dst, bool swap_rb, uint32_t width, uint32_t height,
                              NormalizeParameters normalize, int32_t x, int32_t y,
                              int32_t crop_width, int32_t crop_height, bool transpose) = 0;
  virtual bool WarpByte(uint8_t* dst, uint32_t format, uint32_t width, uint32_t height,
                        const WarpParameters* warp) = 0;
  virtual bool CropByteTranspose(uint8_t* dst, uint32_t format, uint32_t width, uint32_t height,
                                 int32_t x, int32_t y, int32_t crop_width, int32_t crop_height) = 0;
  virtual bool CropByte(uint8_t* dst, uint32_t format, uint32_t width, uint32_t height, int32_t x,
                        int32_t y, int32_t crop_width, int32_t crop_height) = 0;

  // The first byte of the stored BGR picture.
  virtual uint8_t* GetData() = 0;
};

}  // namespace HVF
