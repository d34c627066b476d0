// One engine frame handed to a caller; its destruction gives the frame back to its pool.
#pragma once

#include <memory>
#include <mutex>

#include "OndraHelper.h"
#include "OrviSDK/IOrviVideoFrame.h"
#include "RefCountedObject.h"

class OrviVideoFrame : public BaseObject::RefCountedObject<IOrviVideoFrame> {
 public:
  OrviVideoFrame(std::shared_ptr<OndraHelper::HVFFramePool> pool, uint32_t output_width,
                 uint32_t output_height, HVF::Frame* frame);

  // False for a null out or when memory runs out; the frame then stays the caller's.
  static bool CreateInstance(std::shared_ptr<OndraHelper::HVFFramePool> pool, uint32_t output_width,
                             uint32_t output_height, HVF::Frame* frame, IOrviVideoFrame** out);

  int32_t GetInfo(FR_VideoFrameAllocateInfo* info) override;
  int32_t GetNativeFrame(void** frame) override;
  bool QueryInterface(const uint32_t& id, void** out) override;

 protected:
  ~OrviVideoFrame() override;

 private:
  std::recursive_mutex mutex_;
  std::shared_ptr<OndraHelper::HVFFramePool> pool_;
  HVF::Frame* frame_;
  const uint32_t output_width_;
  const uint32_t output_height_;
};
