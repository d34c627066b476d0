// The bounded first-in first-out queue of camera samples that a capturer adapter keeps for its
// recognizer's pump. A full queue refuses the new sample so the camera thread never waits.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "OrviVideoSample.h"

class VideoSampleQueue {
 public:
  explicit VideoSampleQueue(uint32_t max_size) : max_size_(max_size) {}

  // False, keeping the older samples, when the queue is full.
  bool Push(std::shared_ptr<OrviVideoSample> sample);
  // The oldest sample, or null.
  std::shared_ptr<OrviVideoSample> Pop();
  uint32_t Size();
  bool Front(FR_VideoFrameInfo& out);
  void SetMaxSize(uint32_t size);

  // Mode 0 empties the queue; 1 removes at most `count` oldest samples, then thins when
  // `thin_after_oldest`; 2 thins; other modes remove nothing. The number removed.
  uint32_t Drop(int32_t mode, uint32_t count, bool thin_after_oldest);

 private:
  // Removes, at most `budget`, old samples (timestamp + 1 below the newest's) at odd distances
  // from the end of the queue.
  uint32_t ThinLocked(uint32_t budget);

  std::recursive_mutex mutex_;
  uint32_t max_size_;
  std::deque<std::shared_ptr<OrviVideoSample>> samples_;
};
