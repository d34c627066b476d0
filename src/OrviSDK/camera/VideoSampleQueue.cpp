/*
 * A bounded first-in, first-out queue of camera frames, with ways to shed load when frames pile
 * up. Push adds at the back and Pop takes from the front, while Drop discards frames by mode.
 * Public methods take the lock themselves; ThinLocked relies on its caller holding it.
 */
#include "VideoSampleQueue.h"

#include <utility>

// A full queue refuses the new sample and keeps the old ones.
bool VideoSampleQueue::Push(std::shared_ptr<OrviVideoSample> sample) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (samples_.size() >= max_size_) return false;
  samples_.push_back(std::move(sample));
  return true;
}

std::shared_ptr<OrviVideoSample> VideoSampleQueue::Pop() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (samples_.empty()) return nullptr;
  std::shared_ptr<OrviVideoSample> sample = std::move(samples_.front());
  samples_.pop_front();
  return sample;
}

uint32_t VideoSampleQueue::Size() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return static_cast<uint32_t>(samples_.size());
}

bool VideoSampleQueue::Front(FR_VideoFrameInfo& out) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (samples_.empty()) return false;
  out = samples_.front()->GetInfo();
  return true;
}

// Lowering the limit discards nothing; Push just refuses until enough samples are gone.
void VideoSampleQueue::SetMaxSize(uint32_t size) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  max_size_ = size;
}

uint32_t VideoSampleQueue::ThinLocked(uint32_t budget) {
  if (samples_.empty()) return 0;
  const int64_t newest = static_cast<int64_t>(samples_.back()->GetInfo().timestamp);
  std::deque<std::shared_ptr<OrviVideoSample>> kept;
  uint32_t dropped = 0;
  const size_t total = samples_.size();
  for (size_t i = 0; i < total; ++i) {
    const int64_t stamp = static_cast<int64_t>(samples_[i]->GetInfo().timestamp);
    // Counted from the end, of five samples indexes 0, 2 and 4 qualify. The newest is spared by
    // the timestamp test, and a budget of 1 drops only index 0.
    const bool odd_to_end = (total - i) % 2 == 1;
    if (stamp + 1 < newest && budget > 0 && odd_to_end) {
      --budget;
      ++dropped;
      continue;
    }
    kept.push_back(std::move(samples_[i]));
  }
  samples_ = std::move(kept);
  return dropped;
}

uint32_t VideoSampleQueue::Drop(int32_t mode, uint32_t count, bool thin_after_oldest) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (mode == 0) {
    const uint32_t dropped = static_cast<uint32_t>(samples_.size());
    samples_.clear();
    return dropped;
  }
  if (mode == 2) return ThinLocked(count);
  if (mode != 1) return 0;
  uint32_t dropped = 0;
  while (dropped < count && !samples_.empty()) {
    samples_.pop_front();
    ++dropped;
  }
  // Thinning gets the full count again, so a count of 2 can drop up to 4 samples.
  return thin_after_oldest ? dropped + ThinLocked(count) : dropped;
}
