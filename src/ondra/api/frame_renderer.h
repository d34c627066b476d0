// Cuts or warps a region of a frame into a picture of a requested size. The
// vendor SDK reaches renderers through this table only, so the order of the
// operations and their argument lists must not change.
#pragma once

#include <cstdint>

#include "ondra/api/frame_records.h"

namespace HVF {

class Frame;

class FrameRenderer {
 public:
  virtual ~FrameRenderer() = default;

  virtual bool Initialize(uint8_t device_id, uint32_t width, uint32_t height) = 0;
  virtual bool Finalize() = 0;
  virtual bool RenderOnBuffer(Frame* frame, const CropRect* rect, uint8_t* buffer, uint32_t format,
                              FrameType frame_type, uint32_t width, uint32_t height,
                              uint32_t reserved) = 0;
  virtual bool Render(Frame* frame, uint32_t width, uint32_t height, const CropRect* rect,
                      uint32_t format) = 0;
  virtual bool RenderAndCalculateLaplacianParameters(Frame* frame, uint32_t width, uint32_t height,
                                                     const CropRect* rect, double* result,
                                                     uint32_t format) = 0;
  virtual bool Render(Frame* frame, uint32_t width, uint32_t height, const WarpParameters* warp,
                      uint32_t format) = 0;
  virtual uint8_t* GetRenderedFrameBuffer() = 0;
};

}  // namespace HVF
