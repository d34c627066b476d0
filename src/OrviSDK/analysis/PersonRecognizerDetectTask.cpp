/*
 * Tracks one frame's detection with bit masks: requested, delivered and failed results, which
 * IsCompleted combines.
 */
#include "PersonRecognizerDetectTask.h"

#include <utility>

namespace {
constexpr int32_t kPersonTaskResultBits = 6;
}  // namespace

PersonRecognizerDetectTask::PersonRecognizerDetectTask(uint64_t channel_id, uint32_t image_index,
                                                       IOrviVideoFrame* frame,
                                                       int32_t target_options)
    : channel_id_(channel_id),
      image_index_(image_index),
      frame_(frame),
      target_options_(target_options) {}

uint64_t PersonRecognizerDetectTask::GetCostTime() const {
  return static_cast<uint64_t>(stopwatch_.TimeInMilliseconds());
}

void PersonRecognizerDetectTask::SetResult(std::vector<HVF::PersonBox> boxes) {
  boxes_ = std::move(boxes);
  current_options_ |= kPersonTaskResultBits;
}

bool PersonRecognizerDetectTask::IsCompleted(int32_t mask) const {
  const int32_t wanted = mask & target_options_;
  // With target 6 and mask 2, this is false until SetResult or SetResultError(2) has run. A mask
  // that shares no bit with the target is complete at once.
  return (wanted & ~(current_options_ | error_options_)) == 0;
}
