/*
 * Ties an engine frame to the pool it came from for as long as callers hold references to the
 * object. The shared pool pointer keeps the pool alive even after the allocator has dropped it, so
 * the destructor can still return the frame.
 */
#include "OrviVideoFrame.h"

#include <new>
#include <utility>

OrviVideoFrame::OrviVideoFrame(std::shared_ptr<OndraHelper::HVFFramePool> pool,
                               uint32_t output_width, uint32_t output_height, HVF::Frame* frame)
    : pool_(std::move(pool)),
      frame_(frame),
      output_width_(output_width),
      output_height_(output_height) {}

OrviVideoFrame::~OrviVideoFrame() {
  if (frame_ != nullptr && pool_ != nullptr && pool_->get() != nullptr) {
    pool_->get()->ReleaseFrame(frame_);
  }
}

bool OrviVideoFrame::CreateInstance(std::shared_ptr<OndraHelper::HVFFramePool> pool,
                                    uint32_t output_width, uint32_t output_height,
                                    HVF::Frame* frame, IOrviVideoFrame** out) {
  if (out == nullptr) return false;
  OrviVideoFrame* video_frame =
      new (std::nothrow) OrviVideoFrame(std::move(pool), output_width, output_height, frame);
  if (video_frame == nullptr) return false;
  // Gives the caller the first reference; the matching release is what ends the object and returns
  // the frame.
  video_frame->AddRef();
  *out = video_frame;
  return true;
}

int32_t OrviVideoFrame::GetInfo(FR_VideoFrameAllocateInfo* info) {
  if (info == nullptr) return -4;
  if (info->size < sizeof(FR_VideoFrameAllocateInfo)) return -7;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (frame_ == nullptr) return -6;
  // These sizes come from the engine frame itself, while the output sizes are the values given at
  // creation.
  info->frameWidth = frame_->GetWidth();
  info->frameHeight = frame_->GetHeight();
  info->outputWidth = output_width_;
  info->outputHeight = output_height_;
  return 0;
}

// Lends the engine frame without adding a reference, so the pointer must not be used after this
// object has gone.
int32_t OrviVideoFrame::GetNativeFrame(void** frame) {
  if (frame == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (frame_ == nullptr) return -6;
  *frame = frame_;
  return 0;
}

bool OrviVideoFrame::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviVideoFrame*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}
