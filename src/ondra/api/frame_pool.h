// The interface through which every user of the engine obtains frames. The
// vendor SDK drives pools through this table only, so the order of the
// operations and their argument lists must not change.
#pragma once

#include <cstdint>

namespace HVF {

class Frame;

class FramePool {
 public:
  virtual ~FramePool() = default;

  virtual bool Initialize(uint32_t width, uint32_t height, uint32_t frame_count,
                          uint32_t format) = 0;
  virtual bool Finalize() = 0;
  // Never waits: an empty pool answers true with *got false.
  virtual bool AcquireFrame(Frame** frame, bool* got) = 0;
  virtual bool ReleaseFrame(Frame* frame) = 0;
  virtual bool EnlargeFramePool(uint32_t count) = 0;
  virtual bool QueryAvailableFrameNumber(int32_t* count) = 0;
  virtual bool IsExhausted() = 0;
};

}  // namespace HVF
