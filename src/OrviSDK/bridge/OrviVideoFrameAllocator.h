// Fills engine frames from caller pixels and hands them out as video frames; the engine pool
// grows on demand, at most five frames a step, up to a limit.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "HVOndra.h"
#include "OndraHelper.h"
#include "OrviSDK/IOrviVideoFrame.h"
#include "RefCountedObject.h"

class OrviVideoFrameAllocator : public BaseObject::RefCountedObject<IOrviVideoFrameAllocator> {
 public:
  explicit OrviVideoFrameAllocator(std::shared_ptr<HVOndra> ondra);

  static bool CreateInstance(std::shared_ptr<HVOndra> ondra, IOrviVideoFrameAllocator** out);

  int32_t Initialize(const FR_VideoFrameAllocatorConfig* config) override;
  int32_t Finalize() override;
  int32_t AllocateFrame(const FR_VideoFrameAllocateConfig* config, void* pixels,
                        IOrviVideoFrame** frame) override;
  int32_t GetStatus(FR_VideoFrameAllocatorStatus* status) override;
  int32_t SetMaxNumOfFrames(uint32_t max_frames) override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* value, void* extra) override;
  bool QueryInterface(const uint32_t& id, void** out) override;

 protected:
  ~OrviVideoFrameAllocator() override = default;

 private:
  // A free frame of the pool, enlarging it when allowed: 0, -1 or -2.
  int32_t TakeFrame(HVF::FramePool* pool, HVF::Frame** frame);
  int32_t FillFrame(const FR_VideoFrameAllocateConfig& config, const uint8_t* pixels,
                    HVF::Frame* frame);
  int32_t StatusLocked(FR_VideoFrameAllocatorStatus* status);

  std::recursive_timed_mutex mutex_;
  std::shared_ptr<HVOndra> ondra_;
  std::shared_ptr<OndraHelper::HVFFramePool> pool_;
  std::atomic<uint32_t> num_of_frames_{0};
  std::atomic<uint32_t> max_num_of_frames_{0};
  int32_t gpu_id_ = 0;
  int32_t frame_type_ = 0;
};
