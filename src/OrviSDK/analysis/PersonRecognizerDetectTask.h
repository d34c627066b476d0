// One frame the person recognizer for images handed to the detector, with what came back.
#pragma once

#include <cstdint>
#include <vector>

#include "OrviSDK/IOrviVideoFrame.h"
#include "hv_utility/time/stop_watch.h"
#include "ondra/api/hvf_records.h"

class PersonRecognizerDetectTask {
 public:
  // Takes its own reference to `frame`; the stopwatch starts now.
  PersonRecognizerDetectTask(uint64_t channel_id, uint32_t image_index, IOrviVideoFrame* frame,
                             int32_t target_options);

  uint64_t GetChannelId() const { return channel_id_; }
  uint32_t GetImageIndex() const { return image_index_; }
  int32_t GetTargetOptions() const { return target_options_; }
  int32_t GetCurrentOptions() const { return current_options_; }
  // Milliseconds since the task was made.
  uint64_t GetCostTime() const;
  const BaseObject::scoped_refptr<IOrviVideoFrame>& GetFrame() const { return frame_; }
  const std::vector<HVF::PersonBox>& GetPersonBoxs() const { return boxes_; }

  // Keeps the boxes and marks the person results (bits 2 and 4) delivered.
  void SetResult(std::vector<HVF::PersonBox> boxes);
  void SetResultError(int32_t bits) { error_options_ |= bits; }
  // No bit of mask & target options is missing from the delivered or failed bits.
  bool IsCompleted(int32_t mask) const;
  void SetDone() { done_ = true; }
  // Gives the frame back before the result is published: the caller may reuse the pool's frame
  // as soon as it sees the result.
  void ReleaseFrame() { frame_ = nullptr; }
  bool IsDone() const { return done_; }

 private:
  hv_utility::StopWatch stopwatch_;
  uint64_t channel_id_;
  uint32_t image_index_;
  BaseObject::scoped_refptr<IOrviVideoFrame> frame_;
  int32_t target_options_;
  int32_t current_options_ = 0;
  int32_t error_options_ = 0;
  std::vector<HVF::PersonBox> boxes_;
  bool done_ = false;
};
