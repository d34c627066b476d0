/*
 * Turns a region of a frame into a picture of the requested size by letting the frame do the crop
 * or warp and choosing where the pixels go. Initialize has to succeed before the render calls
 * work, and Finalize drops the buffers again. Results of both Render overloads and of the
 * Laplacian measure stay in one shared render buffer until the next of them overwrites it, and
 * GetRenderedFrameBuffer gives its address. The class takes no lock of its own, so one renderer
 * should serve one thread at a time.
 */
#include "ondra/frame_pool/cpu/cpu_frame_renderer.h"

#include <opencv2/imgproc.hpp>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_from.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/api/frame.h"

namespace HVF {

namespace {

constexpr double kBlurSigma = 1.25;

// OpenCV sizes are signed ints, so a side above INT32_MAX would turn negative in the casts that
// follow.
bool ValidOutputSize(uint32_t width, uint32_t height) {
  return width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX;
}

}  // namespace

// The weights sum to zero, so an even area gives 0 whatever its brightness, while a single pixel
// 10 levels above its eight neighbours gives 8 * 10 = 80.
CpuFrameRenderer::CpuFrameRenderer()
    : laplacian_kernel_((cv::Mat_<float>(3, 3) << -1, -1, -1, -1, 8, -1, -1, -1, -1)) {}

CpuFrameRenderer::~CpuFrameRenderer() { CpuFrameRenderer::Finalize(); }

// Starting with Finalize means that a failed second call leaves the renderer uninitialized instead
// of running on with the old buffers.
bool CpuFrameRenderer::Initialize(uint8_t /*device_id*/, uint32_t width, uint32_t height) {
  Finalize();
  // A zero side leaves the buffer empty: RenderOnBuffer never needs it and a crop render grows it,
  // while a warp render or the Laplacian measure into it is refused by their size checks.
  if (width > INT32_MAX || height > INT32_MAX) {
    HV_LOGF(ERROR, "invalid output size = %u, %u", width, height);
    return false;
  }
  try {
    const int rows = static_cast<int>(height);
    const int cols = static_cast<int>(width);
    render_buffer_.create(rows, cols, CV_8UC3);
    gray_.create(rows, cols, CV_8UC1);
    blurred_.create(rows, cols, CV_8UC1);
    laplacian_.create(rows, cols, CV_32FC1);
  } catch (const cv::Exception& e) {
    // An allocation may fail after earlier ones succeeded; Finalize gives those back.
    HV_LOG(ERROR) << "opencv error: " << e.what();
    Finalize();
    return false;
  }
  initialized_ = true;
  return true;
}

// Releasing an empty cv::Mat does nothing, so this can be called repeatedly and before Initialize.
bool CpuFrameRenderer::Finalize() {
  initialized_ = false;
  render_buffer_.release();
  gray_.release();
  blurred_.release();
  laplacian_.release();
  return true;
}

uint8_t* CpuFrameRenderer::GetRenderedFrameBuffer() {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return nullptr;
  }
  // The memory stays owned by the renderer. The address changes when a crop render replaces the
  // buffer, so fetch it again after each render; it is null if Initialize was given a zero side
  // and nothing has grown the buffer since.
  return render_buffer_.data;
}

bool CpuFrameRenderer::RenderOnBuffer(Frame* frame, const CropRect* rect, uint8_t* buffer,
                                      uint32_t format, FrameType /*frame_type*/, uint32_t width,
                                      uint32_t height, uint32_t /*reserved*/) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (frame == nullptr || rect == nullptr || buffer == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  // The frame writes straight into the caller's memory, so the last picture in the render buffer
  // is left untouched.
  if (!frame->CropByte(buffer, format, width, height, rect->x, rect->y, rect->w, rect->h)) {
    HV_LOG(ERROR) << "failed in cpu_frame->Crop";
    return false;
  }
  return true;
}

bool CpuFrameRenderer::Render(Frame* frame, uint32_t width, uint32_t height, const CropRect* rect,
                              uint32_t format) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (frame == nullptr || rect == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  if (!ValidOutputSize(width, height)) {
    HV_LOGF(ERROR, "invalid output size = %u, %u", width, height);
    return false;
  }
  // The replacement has exactly the requested size, not the larger of old and new on each side.
  // With a buffer 100 wide and 50 high, a request for 60 by 80 leaves one 60 wide and 80 high, and
  // a later warp 100 wide is then refused by CheckSizes.
  if (static_cast<uint32_t>(render_buffer_.rows) < height ||
      static_cast<uint32_t>(render_buffer_.cols) < width) {
    try {
      // The new picture is built before it is assigned, so the old buffer survives a failed
      // allocation.
      render_buffer_ = cv::Mat(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
    } catch (const cv::Exception& e) {
      HV_LOG(ERROR) << "opencv error: " << e.what();
      return false;
    }
  }
  if (!frame->CropByte(render_buffer_.data, format, width, height, rect->x, rect->y, rect->w,
                       rect->h)) {
    HV_LOG(ERROR) << "failed in cpu_frame->Crop";
    return false;
  }
  return true;
}

// Uses the frame without a null check, so callers test their pointers first.
bool CpuFrameRenderer::CheckSizes(const char* operation, Frame* frame, uint32_t width,
                                  uint32_t height) {
  // An empty output would fit an empty buffer and hand the frame its null address.
  if (!ValidOutputSize(width, height)) {
    HV_LOGF_FROM(operation, ERROR, "invalid output size = %u, %u", width, height);
    return false;
  }
  const uint32_t frame_width = frame->GetWidth();
  const uint32_t frame_height = frame->GetHeight();
  // A frame smaller in one direction only still passes.
  if (frame_height < height && frame_width < width) {
    HV_LOGF_FROM(operation, ERROR, "unexpected frame size = %u, %u", frame_width, frame_height);
    return false;
  }
  // Each side is compared on its own, not the area: 80 by 60 is refused by a buffer 100 wide and
  // 50 high, although it has fewer pixels.
  if (height > static_cast<uint32_t>(render_buffer_.rows) ||
      width > static_cast<uint32_t>(render_buffer_.cols)) {
    HV_LOGF_FROM(operation, ERROR, "unexpected output size = %u, %u ", width, height);
    return false;
  }
  return true;
}

bool CpuFrameRenderer::Render(Frame* frame, uint32_t width, uint32_t height,
                              const WarpParameters* warp, uint32_t format) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (frame == nullptr || warp == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  if (!CheckSizes(__func__, frame, width, height)) return false;
  if (!frame->WarpByte(render_buffer_.data, format, width, height, warp)) {
    HV_LOG(ERROR) << "failed in cpu_frame->Warp";
    return false;
  }
  return true;
}

bool CpuFrameRenderer::RenderAndCalculateLaplacianParameters(Frame* frame, uint32_t width,
                                                             uint32_t height, const CropRect* rect,
                                                             double* result, uint32_t format) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (frame == nullptr || rect == nullptr || result == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  // Unlike the crop render, this never grows the buffer: the output must fit what is already
  // there.
  if (!CheckSizes(__func__, frame, width, height)) return false;
  if (!frame->CropByte(render_buffer_.data, format, width, height, rect->x, rect->y, rect->w,
                       rect->h)) {
    HV_LOG(ERROR) << "failed in cpu_frame->Crop";
    return false;
  }
  try {
    // Wraps the pixels without copying, with rows packed at width * 3 bytes. The buffer may be
    // wider than this output, so reading it through render_buffer_ would split the rows in the
    // wrong places.
    const cv::Mat rendered(static_cast<int>(height), static_cast<int>(width), CV_8UC3,
                           render_buffer_.data);
    // Always the BGR weights, whichever order was rendered.
    cv::cvtColor(rendered, gray_, cv::COLOR_BGR2GRAY);
    // Smoothing first keeps single-pixel noise from counting as sharpness.
    cv::GaussianBlur(gray_, blurred_, cv::Size(3, 3), kBlurSigma, kBlurSigma, cv::BORDER_REPLICATE);
    // The response can be negative or exceed 255, up to 8 * 255 = 2040 either way, so it is kept
    // as float; an 8-bit result would be clipped and the spread falsified.
    cv::filter2D(blurred_, laplacian_, CV_32F, laplacian_kernel_, cv::Point(-1, -1), 0.0,
                 cv::BORDER_REPLICATE);
    cv::Scalar mean;
    cv::Scalar deviation;
    // The picture has one channel, so only the first entry of each scalar matters. An even region
    // yields 0 and stronger edges yield more; on any failure before this point *result keeps its
    // old value.
    cv::meanStdDev(laplacian_, mean, deviation);
    *result = deviation[0];
  } catch (const cv::Exception& e) {
    HV_LOG(ERROR) << "opencv error: " << e.what();
    return false;
  }
  return true;
}

}  // namespace HVF
