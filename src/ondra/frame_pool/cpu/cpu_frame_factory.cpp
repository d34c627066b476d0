/*
 * Builds ready-to-use BGR frames of one fixed size. Initialize must come first to record the size;
 * CreateFrame then returns a new frame on each call, and Reset makes it refuse until the next
 * Initialize.
 */
#include "ondra/frame_pool/cpu/cpu_frame_factory.h"

#include <memory>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/frame_pool/cpu/cpu_frame.h"

namespace HVF {

bool CpuFrameFactory::Initialize(uint32_t width, uint32_t height, uint32_t /*format*/) {
  width_ = width;
  height_ = height;
  initialized_ = true;
  return true;
}

Frame* CpuFrameFactory::CreateFrame() {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return nullptr;
  }
  // The unique_ptr deletes the frame if its initialization fails; on success release() passes
  // ownership to the caller.
  auto frame = std::make_unique<CpuFrame>();
  if (!frame->Initialize(width_, height_, PIXEL_FORMAT_BGR)) {
    HV_LOG(ERROR) << "failed in frame->Initialize";
    return nullptr;
  }
  return frame.release();
}

void CpuFrameFactory::Reset() {
  initialized_ = false;
  width_ = 0;
  height_ = 0;
}

}  // namespace HVF
