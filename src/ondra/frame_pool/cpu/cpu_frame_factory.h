// Makes the frames of a pool: every frame is a BGR CpuFrame of the pool's size.
#pragma once

#include <cstdint>

#include "ondra/frame_pool/frame_factory.h"

namespace HVF {

class CpuFrameFactory : public FrameFactory {
 public:
  CpuFrameFactory() = default;
  ~CpuFrameFactory() override = default;

  // The format is not kept: a CpuFrame stores BGR only.
  bool Initialize(uint32_t width, uint32_t height, uint32_t format) override;
  Frame* CreateFrame() override;
  void Reset();

 private:
  bool initialized_ = false;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

}  // namespace HVF
