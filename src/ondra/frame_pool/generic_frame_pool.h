// The frame pool of the engine: a growable set of frames made by a factory,
// handed out and taken back under one mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_set>
#include <vector>

#include "ondra/api/frame_pool.h"

namespace HVF {

class FrameFactory;

class GenericFramePool : public FramePool {
 public:
  // Takes ownership of the factory.
  explicit GenericFramePool(FrameFactory* frame_factory);
  ~GenericFramePool() override;
  GenericFramePool(const GenericFramePool&) = delete;
  GenericFramePool& operator=(const GenericFramePool&) = delete;

  // Discards every earlier frame first; must not race with other calls.
  bool Initialize(uint32_t width, uint32_t height, uint32_t frame_count, uint32_t format) override;
  bool Finalize() override;
  bool AcquireFrame(Frame** frame, bool* got) override;
  bool ReleaseFrame(Frame* frame) override;
  bool EnlargeFramePool(uint32_t count) override;
  bool QueryAvailableFrameNumber(int32_t* count) override;
  bool IsExhausted() override;

 private:
  // Adds `count` new free frames; called with the mutex held. A failure is logged under
  // `operation`, the pool operation the caller invoked.
  bool CreateFrames(const char* operation, uint32_t count);

  bool initialized_ = false;
  std::mutex mutex_;
  std::unique_ptr<FrameFactory> frame_factory_;
  std::vector<std::unique_ptr<Frame>> frames_;
  std::unordered_set<Frame*> own_frames_;
  std::set<Frame*> free_frames_;
};

}  // namespace HVF
