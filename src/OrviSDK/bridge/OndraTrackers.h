// The engine's face and person trackers behind the SDK's camera ids: each camera gets an engine
// channel, and channels of cameras that went away are given to the next camera.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "HVOndra.h"
#include "OndraHelper.h"

namespace OndraHelper {

class HVFFaceTrackerCallback {
 public:
  virtual ~HVFFaceTrackerCallback() = default;
  virtual bool OnTrackFinish(HVF::Frame* frame, const HVF::FaceBox* boxes,
                             const HVF::HVFFaceAttr* attributes, uint32_t count) = 0;
  virtual bool OnTrackError() = 0;
};

class HVFPersonTrackerCallback {
 public:
  virtual ~HVFPersonTrackerCallback() = default;
  virtual bool OnPersonTrackFinish(HVF::Frame* frame, const HVF::PersonBox* boxes,
                                   const uint64_t* track_ids, uint32_t count) = 0;
  virtual bool OnPersonTrackError() = 0;
};

// The camera and channel tables both trackers keep. `announce` tells the engine of a new channel
// key and may refuse it.
class HVFCameraChannels {
 public:
  struct TrackerCamera {
    uint64_t cameraId = 0;
    bool inUse = false;
  };

  template <class Announce>
  bool Add(uint64_t camera_id, Announce announce);
  bool Remove(uint64_t camera_id);
  bool Contains(uint64_t camera_id) const { return cameras_.count(camera_id) != 0; }
  // The channel key of a registered camera, 0 when it has none.
  uint64_t ChannelOf(uint64_t camera_id) const;
  size_t ChannelCount() const { return channels_.size(); }
  void Clear();

 private:
  std::map<uint64_t, bool> cameras_;
  std::map<uint64_t, std::shared_ptr<TrackerCamera>> channels_;
};

template <class Announce>
bool HVFCameraChannels::Add(uint64_t camera_id, Announce announce) {
  if (Contains(camera_id)) return false;
  for (auto& channel : channels_) {
    if (channel.second->inUse) continue;
    channel.second->cameraId = camera_id;
    channel.second->inUse = true;
    cameras_[camera_id] = true;
    return true;
  }
  auto channel = std::make_shared<TrackerCamera>();
  channel->cameraId = camera_id;
  // The record's address is unique while the table keeps it, and never 0.
  const uint64_t key = reinterpret_cast<uintptr_t>(channel.get());
  if (!announce(key)) return false;
  channel->inUse = true;
  channels_[key] = channel;
  cameras_[camera_id] = true;
  return true;
}

// What both trackers share: the engine worker, fed the frames of the cameras that hold a channel,
// under one lock. Each tracker creates the worker and calls Teardown from its own destructor,
// while the engine may still call back into it.
template <class Worker>
class HVFChannelTracker : public HVFEngineHolder {
 public:
  bool RemoveCamera(uint64_t camera_id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return channels_.Remove(camera_id);
  }
  bool IsCamera(uint64_t camera_id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return channels_.Contains(camera_id);
  }
  bool EnqueueFrame(HVF::Frame* frame, uint64_t camera_id, int64_t value) {
    if (tracker_ == nullptr) return false;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const uint64_t key = channels_.ChannelOf(camera_id);
    if (key == 0) return false;
    return tracker_->EnqueueFrame(frame, key, value);
  }

  Worker* get() const { return tracker_; }

 protected:
  explicit HVFChannelTracker(std::shared_ptr<HVOndra> ondra) : HVFEngineHolder(std::move(ondra)) {}

  template <class Release>
  void Teardown(Release release) {
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      channels_.Clear();
    }
    ReleaseEngineWorker(ondra_.get(), tracker_, true, release);
    ondra_.reset();
  }

  std::recursive_mutex mutex_;
  HVFCameraChannels channels_;
  Worker* tracker_ = nullptr;
};

class HVFFaceTracker : public HVFChannelTracker<HVF::FaceTracker>,
                       private HVF::FaceTrackerCallback {
 public:
  HVFFaceTracker(std::shared_ptr<HVOndra> ondra, const HVF::HVFTrackerConfig& config,
                 const std::string& model_dir, HVFFaceTrackerCallback* callback,
                 int32_t* result = nullptr);
  ~HVFFaceTracker() override;
  static int32_t CreateFaceTracker(std::shared_ptr<HVOndra> ondra,
                                   const HVF::HVFTrackerConfig& config,
                                   const std::string& model_dir, HVFFaceTrackerCallback* callback,
                                   std::unique_ptr<HVFFaceTracker>* out);

  bool AddCamera(uint64_t camera_id);

  const HVF::FaceAttrParameter* GetParameter() const { return &parameter_; }
  const HVF::HVFFaceFeatureInfo* GetFeatureInfo() const { return &feature_info_; }

 private:
  bool OnFrameFinish(HVF::Frame* frame, const HVF::FaceBox* boxes,
                     const HVF::HVFFaceAttr* attributes, uint32_t count) override;
  bool OnError() override;

  HVF::FaceAttrParameter parameter_{};
  HVF::HVFFaceFeatureInfo feature_info_{};
  HVFFaceTrackerCallback* nested_ = nullptr;
};

class HVFPersonTracker : public HVFChannelTracker<HVF::PersonTracker>,
                         private HVF::PersonTrackerCallback {
 public:
  HVFPersonTracker(std::shared_ptr<HVOndra> ondra, const HVF::HVFPersonTrackerConfig& config,
                   const std::string& model_dir, HVFPersonTrackerCallback* callback,
                   int32_t* result = nullptr);
  ~HVFPersonTracker() override;
  static int32_t CreatePersonTracker(std::shared_ptr<HVOndra> ondra,
                                     const HVF::HVFPersonTrackerConfig& config,
                                     const std::string& model_dir,
                                     HVFPersonTrackerCallback* callback,
                                     std::unique_ptr<HVFPersonTracker>* out);

  bool AddCamera(uint64_t camera_id);

 private:
  bool OnPersonTrackerFrameFinished(HVF::Frame* frame, const HVF::PersonBox* boxes,
                                    uint64_t* track_ids, uint32_t count) override;
  bool OnPersonTrackerError() override;

  HVFPersonTrackerCallback* nested_ = nullptr;
};

}  // namespace OndraHelper
