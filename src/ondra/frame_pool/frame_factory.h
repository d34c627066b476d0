// Creates the frames of a pool.
#pragma once

#include <cstdint>

namespace HVF {

class Frame;

class FrameFactory {
 public:
  virtual ~FrameFactory() = default;

  virtual bool Initialize(uint32_t width, uint32_t height, uint32_t format) = 0;
  // Returns a frame that the caller owns, or null.
  virtual Frame* CreateFrame() = 0;
};

}  // namespace HVF
