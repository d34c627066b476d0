// The person tracker: detects persons in each camera's frames with its own asynchronous person
// detector and follows them with one ByteTrack tracker per camera. Tracking and every callback
// run on the detector's worker thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "ondra/api/hvf_workers.h"
#include "ondra/byte_tracker/byte_tracker.h"
#include "ondra/person_detector/async_person_detector/async_person_detector_imp.h"

namespace HVF {

class PersonTrackerImp : public PersonTracker, public PersonDetectorCallback {
 public:
  // What every camera's tracker is made with; the configured buffer time is not used.
  static constexpr int32_t kTrackBuffer = 30;
  static constexpr int32_t kMaxTimeLost = 30;
  static constexpr float kMatchThreshold = 0.8f;

  PersonTrackerImp() = default;
  ~PersonTrackerImp() override;
  PersonTrackerImp(const PersonTrackerImp&) = delete;
  PersonTrackerImp& operator=(const PersonTrackerImp&) = delete;

  bool Initialize(const HVFPersonTrackerConfig* config, const char* model_dir,
                  PersonTrackerCallback* callback) override;
  bool Finalize() override;
  // Cameras are told apart by the low 32 bits of their id.
  bool EnqueueFrame(Frame* frame, uint64_t camera_id, int64_t caller_value) override;

  bool OnPersonDetectionFinish(Frame* frame, const PersonBox* boxes, uint32_t count) override;
  bool OnPersonDetectionError() override;

 private:
  bool initialized_ = false;
  HVFPersonTrackerConfig config_{};
  AsyncPersonDetectorImp detector_;
  PersonTrackerCallback* callback_ = nullptr;
  std::mutex mutex_;
  std::unordered_map<Frame*, uint32_t> frame_cameras_;
  std::map<uint32_t, std::unique_ptr<ByteTracker>> trackers_;
};

}  // namespace HVF
