// The worker side shared by the asynchronous attribute extractors (faces, persons, objects):
// frames are queued with a copy of their boxes; a cycle takes whole frames until the boxes taken
// reach the batch size, runs the extraction once for all of them and delivers each frame's
// records in queue order. A caller wakes the worker once the queued boxes reach the trigger size;
// the worker sleeps up to 100 ms while fewer are queued. A failed extraction reports the error
// once and ends the worker; frames queued afterwards wait for Finish.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/common/async_batch_worker.h"
#include "hv_utility/logging/log_from.h"

namespace HVF {

class Frame;

template <typename Box, typename Attr>
class AsyncAttrWorker {
 public:
  static constexpr int32_t kSleepMs = 100;

  struct Hooks {
    // The extractor's run over frames and their box lists into one result list per frame.
    std::function<bool(const std::vector<Frame*>&, const std::vector<std::vector<Box>>&,
                       std::vector<std::vector<Attr>>*)>
        extract;
    // One call per frame; `attrs` lives only during the call.
    std::function<void(Frame* frame, const Attr* attrs, uint32_t count)> deliver;
    std::function<void()> report_error;
  };

  explicit AsyncAttrWorker(Hooks hooks)
      : hooks_(std::move(hooks)),
        worker_(
            [](const QueuedFrame& queued) { return static_cast<uint32_t>(queued.boxes.size()); },
            [this](std::vector<QueuedFrame>* batch) { return RunCycle(batch); }) {}

  // The batch size and the trigger size both become `batch_size`.
  bool Start(uint32_t batch_size) {
    batch_size_ = batch_size;
    trigger_size_ = batch_size;
    typename AsyncBatchWorker<QueuedFrame>::Settings settings;
    settings.batch_size = batch_size;
    settings.wake_level = batch_size;
    settings.sleep_rule = AsyncBatchWorker<QueuedFrame>::SleepRule::kWhileBelowWakeLevel;
    settings.sleep_ms = kSleepMs;
    return worker_.Start(settings);
  }

  // Stops the worker and drops the queue; sizes go back to 1.
  void Finish() {
    worker_.Finish();
    batch_size_ = 1;
    trigger_size_ = 1;
  }

  void Enqueue(Frame* frame, const Box* boxes, uint32_t count) {
    worker_.Enqueue(QueuedFrame{frame, std::vector<Box>(boxes, boxes + count)});
  }

  // Logs under the caller's name and fails for a size above the batch size.
  bool SetTriggerSize(uint32_t size) {
    if (size > batch_size_) {
      HV_LOGF_FROM("SetExecutionTriggerSize", ERROR,
                   "invalid trigger_size = %u for batch_size = %u", size, batch_size_);
      return false;
    }
    trigger_size_ = size;
    worker_.SetWakeLevel(size);
    return true;
  }

  uint32_t batch_size() const { return batch_size_; }
  uint32_t trigger_size() const { return trigger_size_; }

 private:
  struct QueuedFrame {
    Frame* frame;
    std::vector<Box> boxes;
  };

  bool RunCycle(std::vector<QueuedFrame>* batch) {
    frames_.clear();
    boxes_.clear();
    for (QueuedFrame& queued : *batch) {
      frames_.push_back(queued.frame);
      boxes_.push_back(std::move(queued.boxes));
    }
    if (!hooks_.extract(frames_, boxes_, &results_)) {
      HV_LOG(ERROR) << "failed in extractor_ extraction";
      hooks_.report_error();
      HV_LOG(ERROR) << "failed in RunOnce, the worker ends";
      return false;
    }
    for (size_t i = 0; i < frames_.size(); ++i) {
      const std::vector<Attr>& list = i < results_.size() ? results_[i] : empty_;
      hooks_.deliver(frames_[i], list.data(), static_cast<uint32_t>(list.size()));
    }
    return true;
  }

  const Hooks hooks_;
  uint32_t batch_size_ = 1;
  uint32_t trigger_size_ = 1;
  std::vector<Frame*> frames_;
  std::vector<std::vector<Box>> boxes_;
  std::vector<std::vector<Attr>> results_;
  const std::vector<Attr> empty_;
  AsyncBatchWorker<QueuedFrame> worker_;
};

}  // namespace HVF
