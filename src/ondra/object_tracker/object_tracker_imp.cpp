/*
 * Tracks queued frames on a worker thread with a separate tracker for each stream id. EnqueueFrame
 * copies the boxes, makes the stream's tracker if it is new and queues the frame; TrackFrames
 * later finds that tracker, updates it and calls back. Both threads use the tracker map, so each
 * access to it holds trackers_mutex_.
 */
#include "ondra/object_tracker/object_tracker_imp.h"

#include "hv_utility/logging/log_message.h"
#include "ondra/byte_tracker/track_output.h"

namespace HVF {

ObjectTrackerImp::ObjectTrackerImp()
    : worker_([](const QueuedFrame&) { return 1u; },
              [this](std::vector<QueuedFrame>* frames) { return TrackFrames(frames); }) {}

ObjectTrackerImp::~ObjectTrackerImp() { Finalize(); }

bool ObjectTrackerImp::Initialize(const HVFObjectTrackerConfig* config, const void* /*unused*/,
                                  ObjectTrackerCallback* callback) {
  Finalize();
  if (config == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  config_ = *config;
  callback_ = callback;
  AsyncBatchWorker<QueuedFrame>::Settings settings;
  settings.batch_size = 1;
  settings.wake_level = 1;
  settings.sleep_rule = AsyncBatchWorker<QueuedFrame>::SleepRule::kWhenNothingTaken;
  settings.sleep_ms = 1;
  if (!worker_.Start(settings)) {
    HV_LOG(ERROR) << "failed in thread_.Start";
    return false;
  }
  initialized_ = true;
  return true;
}

bool ObjectTrackerImp::Finalize() {
  initialized_ = false;
  // The worker must be done before the callback and the trackers go, because TrackFrames uses both
  // outside the lock.
  worker_.Finish();
  callback_ = nullptr;
  std::lock_guard<std::mutex> lock(trackers_mutex_);
  trackers_.clear();
  return true;
}

bool ObjectTrackerImp::EnqueueFrame(Frame* frame, uint32_t stream_id, int64_t /*caller_value*/,
                                    const ObjectBox* boxes, uint32_t count) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // A null box pointer is accepted with a count of 0, which is how a frame without detections is
  // queued.
  if (frame == nullptr || (boxes == nullptr && count > 0)) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  QueuedFrame queued{frame, stream_id, {}};
  queued.boxes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // The caller's label is not carried along; tracked boxes come back with label -1.
    queued.boxes.push_back({boxes[i].x, boxes[i].y, boxes[i].xe, boxes[i].ye, boxes[i].score, 0});
  }
  {
    // The tracker exists before the frame is queued, so the worker finds it when the frame's turn
    // comes.
    std::lock_guard<std::mutex> lock(trackers_mutex_);
    std::unique_ptr<ByteTracker>& tracker = trackers_[stream_id];
    if (tracker == nullptr) {
      tracker = std::make_unique<ByteTracker>(config_.max_time_lost, config_.max_time_lost,
                                              config_.match_threshold);
    }
  }
  worker_.Enqueue(std::move(queued));
  return true;
}

bool ObjectTrackerImp::TrackFrames(std::vector<QueuedFrame>* frames) {
  for (QueuedFrame& queued : *frames) {
    ByteTracker* tracker = nullptr;
    {
      // The lock covers the lookup only. The pointer stays good afterwards because adding streams
      // to the map does not move the trackers it owns.
      std::lock_guard<std::mutex> lock(trackers_mutex_);
      const auto found = trackers_.find(queued.stream_id);
      if (found != trackers_.end()) tracker = found->second.get();
    }
    if (tracker == nullptr) continue;
    std::vector<ObjectBox> tracked;
    std::vector<int64_t> ids;
    // Runs for a frame without boxes too, so the tracker sees the gap and the callback still gets
    // that frame.
    TracksToBoxes(tracker->Update(queued.boxes.data(), static_cast<uint32_t>(queued.boxes.size())),
                  -1, &tracked, &ids);
    if (callback_ != nullptr) {
      callback_->OnObjectTrackerFrameFinished(queued.frame, tracked.data(), ids.data(),
                                              static_cast<uint32_t>(tracked.size()));
    }
  }
  return true;
}

}  // namespace HVF
