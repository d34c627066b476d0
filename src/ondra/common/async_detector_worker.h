// The worker side shared by the asynchronous box detectors (persons, objects): frames are queued
// as they come; a cycle takes up to a batch of frames, runs the detector once for all of them and
// delivers each frame's boxes in queue order. A caller wakes the worker only once more than a
// batch waits; otherwise the worker polls every millisecond. A failed detection reports the error
// once and ends the worker; frames queued afterwards wait for Finish.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "hv_utility/logging/log_message.h"
#include "ondra/common/async_batch_worker.h"
#include "hv_utility/logging/log_from.h"

namespace HVF {

class Frame;

template <typename Box>
class AsyncDetectorWorker {
 public:
  static constexpr int32_t kPollMs = 1;

  struct Hooks {
    // The detector's run over the frames, filling one box list per frame.
    std::function<bool(Frame** frames, std::vector<Box>* boxes, uint32_t count)> detect;
    // One call per frame; `boxes` lives only during the call.
    std::function<void(Frame* frame, const Box* boxes, uint32_t count)> deliver;
    std::function<void()> report_error;
  };

  explicit AsyncDetectorWorker(Hooks hooks)
      : hooks_(std::move(hooks)),
        worker_([](Frame* const&) { return 1u; },
                [this](std::vector<Frame*>* frames) { return RunCycle(frames); }) {}

  bool Start(uint32_t batch_size) {
    typename AsyncBatchWorker<Frame*>::Settings settings;
    settings.batch_size = batch_size;
    // A full batch is taken on the next poll; only one frame more wakes the worker at once.
    settings.wake_level = static_cast<uint64_t>(batch_size) + 1;
    settings.sleep_rule = AsyncBatchWorker<Frame*>::SleepRule::kWhenNothingTaken;
    settings.sleep_ms = kPollMs;
    return worker_.Start(settings);
  }

  // Stops the worker and drops the queued frames without callback.
  void Finish() { worker_.Finish(); }

  void Enqueue(Frame* frame) { worker_.Enqueue(frame); }

 private:
  bool RunCycle(std::vector<Frame*>* frames) {
    boxes_.resize(frames->size());
    if (!hooks_.detect(frames->data(), boxes_.data(), static_cast<uint32_t>(frames->size()))) {
      HV_LOG_FROM("Run", ERROR) << "failed in detector_.Detect";
      hooks_.report_error();
      return false;
    }
    for (size_t i = 0; i < frames->size(); ++i) {
      hooks_.deliver((*frames)[i], boxes_[i].data(), static_cast<uint32_t>(boxes_[i].size()));
    }
    return true;
  }

  const Hooks hooks_;
  std::vector<std::vector<Box>> boxes_;
  AsyncBatchWorker<Frame*> worker_;
};

}  // namespace HVF
