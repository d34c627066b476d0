// A frame held in main memory: every picture stored into it is converted to
// BGR and letter-boxed to the frame's fixed size, and the crop and warp
// operations turn the stored picture into network input.
#pragma once

#include <cstdint>
#include <mutex>

#include <opencv2/core.hpp>

#include "ondra/api/frame.h"

namespace ncnn {
// Forward-declaring the class is enough for the pointer parameters below and keeps the ncnn
// headers out of the files that include this one.
class Mat;
}

namespace HVF {

// One stored picture serves as the source, and the scratch pictures below are shared by the
// operations, so calls on the same frame take turns under mutex_ while different frames can work
// in parallel. A result that has to outlive the call goes into the caller's dst or ncnn::Mat;
// nothing that points into the scratch pictures should be kept, because the next operation may
// overwrite it.
class CpuFrame : public Frame {
 public:
  CpuFrame();
  ~CpuFrame() override;
  // Copying a cv::Mat copies only its header, so a copied frame would share its pixels with the
  // first one while having a mutex of its own that protects neither.
  CpuFrame(const CpuFrame&) = delete;
  CpuFrame& operator=(const CpuFrame&) = delete;

  // Allocates the stored picture; only format 1 (BGR) is accepted.
  bool Initialize(uint32_t width, uint32_t height, uint32_t format);
  bool Finalize();

  // These getters read plain fields without taking mutex_, so they belong in phases where no other
  // thread is changing the frame.
  uint32_t GetWidth() override { return width_; }
  uint32_t GetHeight() override { return height_; }
  int32_t GetFormat() override { return format_; }
  FrameType GetFrameType() override { return FRAME_TYPE_CPU; }
  float GetScale() override { return scale_; }

  bool SetFrame(const uint8_t* data, uint32_t stride, uint32_t width, uint32_t height,
                FrameType type, uint32_t format) override;
  bool KeepFrame(const uint8_t* data, uint32_t stride, uint32_t width, uint32_t height,
                 FrameType type, uint32_t format) override;

  bool WarpByteAndCroppedGrayFloat(float* dst, uint32_t width, uint32_t height, int32_t x,
                                   int32_t y, int32_t crop_width, int32_t crop_height,
                                   const WarpParameters* warp) override;
  bool WarpInterleave(float* dst, bool swap_rb, uint32_t width, uint32_t height,
                      const WarpParameters* warp, float mean, float scale) override;
  bool CropInterleave(float* dst, bool swap_rb, uint32_t width, uint32_t height,
                      NormalizeParameters normalize, int32_t x, int32_t y, int32_t crop_width,
                      int32_t crop_height, bool transpose) override;
  // The warp render of CpuFrameRenderer lands here with the start of its render buffer as dst,
  // having first checked that the buffer has at least the requested width and height.
  bool WarpByte(uint8_t* dst, uint32_t format, uint32_t width, uint32_t height,
                const WarpParameters* warp) override;
  bool CropByteTranspose(uint8_t* dst, uint32_t format, uint32_t width, uint32_t height, int32_t x,
                         int32_t y, int32_t crop_width, int32_t crop_height) override;
  // CpuFrameRenderer sends its crops here, both those for its render buffer and those for a
  // caller's buffer. The rectangle is in pixels of the stored picture, while width and height give
  // the size of the output.
  bool CropByte(uint8_t* dst, uint32_t format, uint32_t width, uint32_t height, int32_t x,
                int32_t y, int32_t crop_width, int32_t crop_height) override;

  // Returns the address of the stored pixels themselves, not a copy. It is null while stored_ is
  // empty, and an address fetched earlier goes stale once stored_ is released or reallocated.
  uint8_t* GetData() override { return stored_.data; }

  // Network-runtime results for the inference classes: float planes 0 to 255.
  bool CropNcnnMat(ncnn::Mat* mat, uint32_t format, uint32_t width, uint32_t height, int32_t x,
                   int32_t y, int32_t crop_width, int32_t crop_height);
  bool WarpNcnnMat(ncnn::Mat* mat, uint32_t format, uint32_t width, uint32_t height,
                   const WarpParameters* warp);
  bool WarpAndCroppedGrayNcnnMat(ncnn::Mat* mat, uint32_t width, uint32_t height, int32_t x,
                                 int32_t y, int32_t crop_width, int32_t crop_height,
                                 const WarpParameters* warp);
  bool WarpAndEclipseNormalizeGrayNcnnMat(ncnn::Mat* mat, uint32_t width, uint32_t height,
                                          const WarpParameters* warp);

  bool CropFloat(float* dst, uint32_t width, uint32_t height, int32_t x, int32_t y,
                 int32_t crop_width, int32_t crop_height, bool bgr_planes,
                 NormalizeParameters normalize);
  bool CropByteSplit(uint8_t* dst, uint32_t width, uint32_t height, int32_t x, int32_t y,
                     int32_t crop_width, int32_t crop_height, bool transpose);
  bool WarpFloat(float* dst, uint32_t width, uint32_t height, const WarpParameters* warp,
                 bool bgr_planes, NormalizeParameters normalize);
  bool WarpByteSplit(uint8_t* dst, uint32_t width, uint32_t height, const WarpParameters* warp,
                     bool use_old_warp_method);
  bool WarpByteAndCroppedGrayByte(uint8_t* dst, uint32_t width, uint32_t height, int32_t x,
                                  int32_t y, int32_t crop_width, int32_t crop_height,
                                  const WarpParameters* warp);
  bool WarpByteAndEclipseNormalizeGrayByte(uint8_t* dst, uint32_t width, uint32_t height,
                                           const WarpParameters* warp);
  bool WarpByteAndEclipseNormalizeGrayFloat(float* dst, uint32_t width, uint32_t height,
                                            const WarpParameters* warp);

 private:
  void Reset();
  // Converts the caller's buffer into bgr_input_ (format 1 is wrapped as it is).
  bool ConvertToBgr(const uint8_t* data, uint32_t stride, uint32_t width, uint32_t height,
                    uint32_t format, cv::Mat* bgr);
  bool ResizeTo(const cv::Mat& bgr);
  // The checks every crop and warp makes while holding the frame's mutex. The helpers below log
  // under `operation`, the crop or warp the caller invoked.
  bool CheckReady(const char* operation, const void* dst, const void* warp = nullptr,
                  bool needs_warp = false);
  bool CheckFormat(const char* operation, uint32_t format);
  // The crop resized to width × height (transposed when asked), as a view
  // into the frame's own buffers.
  bool CropResizedView(uint32_t width, uint32_t height, int32_t x, int32_t y, int32_t crop_width,
                       int32_t crop_height, bool transpose, cv::Mat* cropped);
  // Hands the crop back through `cropped` instead of writing to a caller's buffer, so several
  // public crops can share it and each deliver the pixels in its own layout.
  bool CropByteInner(const char* operation, uint32_t format, uint32_t width, uint32_t height,
                     int32_t x, int32_t y, int32_t crop_width, int32_t crop_height,
                     cv::Mat* cropped);
  // There is no output parameter, so the grey result stays in a member picture. The caller must go
  // on holding mutex_ until it has copied that picture out, or another operation could replace it.
  bool WarpByteAndCroppedGrayByteInner(uint32_t width, uint32_t height, int32_t x, int32_t y,
                                       int32_t crop_width, int32_t crop_height,
                                       const WarpParameters* warp);
  // As above, the result is left in the frame's own pictures and has to be read under the same
  // lock.
  bool WarpByteAndEclipseNormalizeGrayByteInner(const char* operation, uint32_t width,
                                                uint32_t height, const WarpParameters* warp);
  void TraceCrop(const char* operation, uint32_t width, uint32_t height, int32_t x, int32_t y,
                 int32_t crop_width, int32_t crop_height);
  void TraceWarp(const char* operation, uint32_t width, uint32_t height, const WarpParameters* warp,
                 const char* ending);
  void TraceWarpAndCrop(const char* operation, uint32_t width, uint32_t height, int32_t x,
                        int32_t y, int32_t crop_width, int32_t crop_height,
                        const WarpParameters* warp);

  bool initialized_ = false;
  // Not recursive: a method that holds it must not call a public method that locks it again, or
  // the thread would block on itself. Shared steps therefore belong in the private helpers, which
  // expect the lock to be held already.
  std::mutex mutex_;
  int32_t format_ = PIXEL_FORMAT_UNSET;
  // The size of the frame itself, not of the picture last handed in; both sides are zero in a new
  // frame.
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  float scale_ = 1.0f;

  // The source of the crops and warps. They should treat it as read-only, since one stored picture
  // may be cropped many times.
  cv::Mat stored_;
  // Scratch pictures reused between calls so that repeated operations on one
  // frame do not allocate.
  cv::Mat bgr_input_;
  cv::Mat resized_input_;
  // A view shares its pixels with the picture it was taken from, so its content changes as soon as
  // that picture is written again.
  cv::Mat crop_view_;
  cv::Mat crop_resized_;
  cv::Mat crop_bordered_;
  cv::Mat crop_transposed_;
  cv::Mat crop_float_;
  cv::Mat crop_ncnn_;
  cv::Mat warped_;
  cv::Mat warp_float_;
  cv::Mat warp_ncnn_;
  cv::Mat eclipse_normalized_;
  cv::Mat gray_;
  cv::Mat eclipse_mask_;
};

}  // namespace HVF
