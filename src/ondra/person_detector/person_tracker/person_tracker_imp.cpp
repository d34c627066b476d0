/*
 * Joins an asynchronous person detector to one tracker per camera. EnqueueFrame notes which camera
 * a frame belongs to and passes the frame on; when the detector calls back, that note selects the
 * tracker, whose output goes to the user's callback. mutex_ guards the two maps, which the
 * enqueuing thread and the detector's worker share.
 */
#include "ondra/person_detector/person_tracker/person_tracker_imp.h"

#include <vector>

#include "hv_utility/logging/log_message.h"
#include "ondra/byte_tracker/track_output.h"

namespace HVF {

PersonTrackerImp::~PersonTrackerImp() { Finalize(); }

bool PersonTrackerImp::Initialize(const HVFPersonTrackerConfig* config, const char* model_dir,
                                  PersonTrackerCallback* callback) {
  Finalize();
  if (config == nullptr || model_dir == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  config_ = *config;
  callback_ = callback;
  if (!detector_.Initialize(&config_.detector, model_dir, this)) {
    HV_LOG(ERROR) << "failed in detector_.Initialize";
    return false;
  }
  initialized_ = true;
  return true;
}

bool PersonTrackerImp::Finalize() {
  initialized_ = false;
  // The detector goes first because its callbacks use callback_ and the trackers. mutex_ is not
  // yet held: those callbacks lock it too, so waiting for one here while holding it would
  // deadlock.
  detector_.Finalize();
  callback_ = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  frame_cameras_.clear();
  trackers_.clear();
  return true;
}

bool PersonTrackerImp::EnqueueFrame(Frame* frame, uint64_t camera_id, int64_t /*caller_value*/) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (frame == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null frame";
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ids 2 and 0x100000002 both become camera 2 and share one tracker.
    const uint32_t camera = static_cast<uint32_t>(camera_id);
    // Recorded before the detector gets the frame, since the result may arrive on the worker
    // before EnqueueFrame returns.
    frame_cameras_[frame] = camera;
    std::unique_ptr<ByteTracker>& tracker = trackers_[camera];
    if (tracker == nullptr) {
      tracker = std::make_unique<ByteTracker>(kTrackBuffer, kMaxTimeLost, kMatchThreshold);
    }
  }
  if (!detector_.EnqueueFrame(frame)) {
    HV_LOG(ERROR) << "failed in detector_.EnqueueFrame";
    return false;
  }
  return true;
}

bool PersonTrackerImp::OnPersonDetectionFinish(Frame* frame, const PersonBox* boxes,
                                               uint32_t count) {
  ByteTracker* tracker = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto camera = frame_cameras_.find(frame);
    // The raw pointer stays valid after the unlock: adding cameras moves neither map nodes nor the
    // trackers they own, and only Finalize erases them.
    if (camera != frame_cameras_.end()) tracker = trackers_[camera->second].get();
  }
  if (tracker == nullptr) {
    HV_LOG(ERROR) << "no camera recorded for the frame";
    return true;
  }
  std::vector<PersonBox> tracked;
  std::vector<uint64_t> ids;
  // Update runs for a frame without detections too, so the tracker sees that frame pass. The count
  // reported below is that of `tracked`, not of the detections.
  TracksToBoxes(tracker->Update(count == 0 ? nullptr : boxes, count), 0, &tracked, &ids);
  if (callback_ != nullptr) {
    const bool empty = tracked.empty();
    callback_->OnPersonTrackerFrameFinished(frame, empty ? nullptr : tracked.data(),
                                            empty ? nullptr : ids.data(),
                                            static_cast<uint32_t>(tracked.size()));
  }
  return true;
}

bool PersonTrackerImp::OnPersonDetectionError() {
  if (callback_ != nullptr) callback_->OnPersonTrackerError();
  return true;
}

}  // namespace HVF
