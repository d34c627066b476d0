// The object tracker: follows boxes that the caller detected, with one ByteTrack tracker per
// stream. Frames are tracked one per cycle, in queue order, on a worker thread of its own, which
// also makes every callback.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ondra/api/hvf_workers.h"
#include "ondra/byte_tracker/byte_tracker.h"
#include "ondra/common/async_batch_worker.h"

namespace HVF {

class ObjectTrackerImp : public ObjectTracker {
 public:
  ObjectTrackerImp();
  ~ObjectTrackerImp() override;
  ObjectTrackerImp(const ObjectTrackerImp&) = delete;
  ObjectTrackerImp& operator=(const ObjectTrackerImp&) = delete;

  // A new stream's tracker drops lost tracks after the configured count of frames and matches
  // with the configured threshold.
  bool Initialize(const HVFObjectTrackerConfig* config, const void* unused,
                  ObjectTrackerCallback* callback) override;
  bool Finalize() override;
  // Each queued frame keeps its own stream and boxes, so one frame queued twice is tracked twice.
  bool EnqueueFrame(Frame* frame, uint32_t stream_id, int64_t caller_value, const ObjectBox* boxes,
                    uint32_t count) override;

 private:
  struct QueuedFrame {
    Frame* frame;
    uint32_t stream_id;
    std::vector<PersonBox> boxes;  // the tracker's input: corners and score
  };

  bool TrackFrames(std::vector<QueuedFrame>* frames);

  bool initialized_ = false;
  HVFObjectTrackerConfig config_{};
  ObjectTrackerCallback* callback_ = nullptr;
  std::mutex trackers_mutex_;
  std::map<uint32_t, std::unique_ptr<ByteTracker>> trackers_;
  AsyncBatchWorker<QueuedFrame> worker_;
};

}  // namespace HVF
