/*
 * Lends frames out by raw pointer while frames_ keeps owning them until Finalize. own_frames_
 * tells which pointers belong to the pool, and free_frames_ holds those of them not lent out at
 * the moment. Acquiring takes a pointer out of the free set and releasing puts it back, so neither
 * creates nor destroys a frame. The public calls share one non-recursive mutex, and acquire,
 * release, enlarge and query fail until Initialize has succeeded.
 */
#include "ondra/frame_pool/generic_frame_pool.h"

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_from.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/api/frame.h"
#include "ondra/frame_pool/frame_factory.h"

namespace HVF {

GenericFramePool::GenericFramePool(FrameFactory* frame_factory) : frame_factory_(frame_factory) {}

GenericFramePool::~GenericFramePool() { Finalize(); }

bool GenericFramePool::Initialize(uint32_t width, uint32_t height, uint32_t frame_count,
                                  uint32_t format) {
  // Runs before the lock is taken, because Finalize locks the same mutex and would deadlock.
  Finalize();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!frame_factory_ || !frame_factory_->Initialize(width, height, format)) {
    HV_LOG(ERROR) << "failed in frame_factory_->Initialize";
    return false;
  }
  if (!CreateFrames(__func__, frame_count)) return false;
  initialized_ = true;
  return true;
}

bool GenericFramePool::CreateFrames(const char* operation, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    std::unique_ptr<Frame> frame(frame_factory_->CreateFrame());
    if (!frame) {
      HV_LOG_FROM(operation, ERROR) << "failed to create frame";
      return false;
    }
    // Both sets get the raw pointer before the move, after which frame.get() would be null. Frames
    // made before a failure stay in the pool: if the third of 3 fails, two have been added.
    free_frames_.insert(frame.get());
    own_frames_.insert(frame.get());
    frames_.push_back(std::move(frame));
  }
  return true;
}

bool GenericFramePool::Finalize() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Frames still lent out are destroyed below as well, so their pointers must not be used
  // afterwards.
  if (free_frames_.size() < frames_.size()) {
    HV_LOG(WARNING) << "some frames aren't released!";
  }
  free_frames_.clear();
  own_frames_.clear();
  frames_.clear();
  initialized_ = false;
  return true;
}

bool GenericFramePool::AcquireFrame(Frame** frame, bool* got) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (frame == nullptr || got == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  *got = false;
  // An empty pool is no error: the call succeeds with *got false and leaves *frame untouched.
  if (free_frames_.empty()) return true;
  auto lowest = free_frames_.begin();
  *frame = *lowest;
  free_frames_.erase(lowest);
  *got = true;
  return true;
}

bool GenericFramePool::ReleaseFrame(Frame* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // A foreign frame would later be handed out without being owned by the pool.
  if (own_frames_.count(frame) == 0) {
    HV_LOG(ERROR) << "the frame doesn't belong to this pool";
    return false;
  }
  // insert reports false in second when the pointer is already free, which is how a double release
  // is noticed.
  if (!free_frames_.insert(frame).second) {
    HV_LOG(ERROR) << "the frame already release";
    return false;
  }
  return true;
}

bool GenericFramePool::EnlargeFramePool(uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  return CreateFrames(__func__, count);
}

bool GenericFramePool::QueryAvailableFrameNumber(int32_t* count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (count == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  *count = static_cast<int32_t>(free_frames_.size());
  return true;
}

bool GenericFramePool::IsExhausted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return free_frames_.empty();
}

}  // namespace HVF
