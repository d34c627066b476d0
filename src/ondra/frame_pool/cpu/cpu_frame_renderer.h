// Cuts or warps a region of a frame into a picture of a requested size, into
// the caller's buffer or into a render buffer of its own, and measures the
// sharpness of a region by the spread of its Laplacian response.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "ondra/api/frame_renderer.h"

namespace HVF {

class CpuFrameRenderer : public FrameRenderer {
 public:
  CpuFrameRenderer();
  ~CpuFrameRenderer() override;
  CpuFrameRenderer(const CpuFrameRenderer&) = delete;
  CpuFrameRenderer& operator=(const CpuFrameRenderer&) = delete;

  // The device id is accepted for the interface and not used.
  bool Initialize(uint8_t device_id, uint32_t width, uint32_t height) override;
  bool Finalize() override;
  // Crops into the caller's buffer, which must hold width x height pixels.
  bool RenderOnBuffer(Frame* frame, const CropRect* rect, uint8_t* buffer, uint32_t format,
                      FrameType frame_type, uint32_t width, uint32_t height,
                      uint32_t reserved) override;
  // Crops into the render buffer, growing it when it is too small.
  bool Render(Frame* frame, uint32_t width, uint32_t height, const CropRect* rect,
              uint32_t format) override;
  // Writes the standard deviation of the Laplacian of the blurred grey crop.
  bool RenderAndCalculateLaplacianParameters(Frame* frame, uint32_t width, uint32_t height,
                                             const CropRect* rect, double* result,
                                             uint32_t format) override;
  // Warps into the render buffer, which is never enlarged here.
  bool Render(Frame* frame, uint32_t width, uint32_t height, const WarpParameters* warp,
              uint32_t format) override;
  uint8_t* GetRenderedFrameBuffer() override;

 private:
  // The size checks of the warp render and the Laplacian measure, logged under `operation`.
  bool CheckSizes(const char* operation, Frame* frame, uint32_t width, uint32_t height);

  bool initialized_ = false;
  cv::Mat render_buffer_;
  cv::Mat gray_;
  cv::Mat blurred_;
  cv::Mat laplacian_;
  cv::Mat laplacian_kernel_;
};

}  // namespace HVF
