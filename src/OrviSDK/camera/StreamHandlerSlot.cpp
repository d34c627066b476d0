/*
 * Passes camera events to a replaceable handler under one lock.
 */
#include "StreamHandlerSlot.h"

// The mutex is recursive, so a handler may call Set from its own callback; from another thread,
// Set waits for the running call.
void StreamHandlerSlot::Set(IOrviVideoStreamHandler* handler) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  handler_ = handler;
}

void StreamHandlerSlot::OnVideoFrame(const FR_VideoFrameInfo* info, const FR_Image* image,
                                     const FR_DepthMap* depth) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (handler_ != nullptr) handler_->OnVideoFrame(info, image, depth);
}

void StreamHandlerSlot::OnEndOfStream() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (handler_ != nullptr) handler_->OnEndOfStream();
}

void StreamHandlerSlot::OnError(int32_t code) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (handler_ != nullptr) handler_->OnError(code);
}
