/*
 * Tracks faces and persons across several cameras, with one engine tracker per wrapper and a table
 * that ties each camera id to a channel key. A tracker's constructor creates and initialises the
 * engine tracker through CreateEngineWorker and registers the wrapper as its callback. Cameras are
 * then added under the tracker's mutex, and the engine's results come back through the wrapper,
 * which passes them to the caller's callback behind an exception guard. The destructor hands the
 * engine tracker back while those callbacks still exist.
 */
#include "OndraTrackers.h"

#include <utility>

#include "LogMessage.h"

namespace OndraHelper {

// ---- HVFCameraChannels

bool HVFCameraChannels::Remove(uint64_t camera_id) {
  if (!Contains(camera_id)) return false;
  for (auto& channel : channels_) {
    if (channel.second->cameraId == camera_id && channel.second->inUse) {
      // The channel stays in the table with its old camera id and is merely marked free, which is
      // why lookups test inUse as well. If camera 7 sits on channel 2, Remove(7) leaves channel 2
      // with cameraId 7 and inUse false, and ChannelOf(7) then gives 0.
      channel.second->inUse = false;
      break;
    }
  }
  cameras_.erase(camera_id);
  return true;
}

uint64_t HVFCameraChannels::ChannelOf(uint64_t camera_id) const {
  for (const auto& channel : channels_) {
    if (channel.second->cameraId == camera_id && channel.second->inUse) return channel.first;
  }
  // 0 stands for "no channel", so a real channel with key 0 could not be told from a miss.
  return 0;
}

// Both tables are emptied together, because Remove expects them to agree. The engine is not told
// about it here.
void HVFCameraChannels::Clear() {
  channels_.clear();
  cameras_.clear();
}

// ---- HVFFaceTracker

HVFFaceTracker::HVFFaceTracker(std::shared_ptr<HVOndra> ondra, const HVF::HVFTrackerConfig& config,
                               const std::string& model_dir, HVFFaceTrackerCallback* callback,
                               int32_t* result)
    : HVFChannelTracker(std::move(ondra)) {
  // Logged before creation, so the settings are on record even when it fails. The cast shows a
  // negative id as a large number: -1 appears as 4294967295.
  ORVI_LOG(VERBOSE) << "detector_gpuId=" << static_cast<uint32_t>(config.detector.gpuId)
                    << ",detector_batchSize=" << config.detector.batchSize
                    << ",detector_precisionMode=" << config.detector.precisionMode
                    << ",matcher_gpuId=" << static_cast<uint32_t>(config.matcher.gpuId)
                    << ",matcher_batchSize=" << config.matcher.batchSize
                    << ",matcher_precisionMode=" << config.matcher.precisionMode;
  HVF::FaceTrackerCallback* engine_callback = this;
  StoreResult(
      result,
      CreateEngineWorker(
          ondra_.get(), &tracker_,
          [](HVF::OndraEngine* engine, HVF::FaceTracker** tracker) {
            return engine->CreateFaceTracker(tracker);
          },
          [&](HVF::FaceTracker* tracker) {
            // Set before Initialize, so a callback the engine makes during initialisation already
            // reaches the caller instead of being answered with false.
            nested_ = callback;
            if (!tracker->Initialize(&config, model_dir.c_str(), engine_callback, &parameter_)) {
              return false;
            }
            // The thresholds are read just when the configuration asks for them, and failing to
            // read them fails the whole creation.
            if (config.feature_threshold &&
                !ondra_->engine->GetFaceIdFeatureThreshold(config.matcher.feature_model_id,
                                                           model_dir.c_str(), &feature_info_)) {
              // Initialize has already succeeded here, and CreateEngineWorker releases a failed
              // worker without finalising it. tracker_ is not set yet either, so the destructor
              // would not make up for it.
              tracker->Finalize();
              return false;
            }
            return true;
          },
          [](HVF::OndraEngine* engine, HVF::FaceTracker* tracker) {
            return engine->ReleaseFaceTracker(tracker);
          }));
}

HVFFaceTracker::~HVFFaceTracker() {
  // Done in this destructor, not left to the base, so the callback overrides below are still in
  // place while the tracker stops.
  Teardown([](HVF::OndraEngine* engine, HVF::FaceTracker* tracker) {
    engine->ReleaseFaceTracker(tracker);
  });
}

int32_t HVFFaceTracker::CreateFaceTracker(std::shared_ptr<HVOndra> ondra,
                                          const HVF::HVFTrackerConfig& config,
                                          const std::string& model_dir,
                                          HVFFaceTrackerCallback* callback,
                                          std::unique_ptr<HVFFaceTracker>* out) {
  return MakeEngineWrapper<HVFFaceTracker>(out, std::move(ondra), config, model_dir, callback);
}

bool HVFFaceTracker::AddCamera(uint64_t camera_id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The engine is given the channel key that Add passes in, not the camera id. Without an engine
  // tracker the answer is false.
  return channels_.Add(
      camera_id, [this](uint64_t key) { return tracker_ != nullptr && tracker_->AddCamera(key); });
}

bool HVFFaceTracker::OnFrameFinish(HVF::Frame* frame, const HVF::FaceBox* boxes,
                                   const HVF::HVFFaceAttr* attributes, uint32_t count) {
  // A tracker may be built without a callback; its results are then refused with false.
  if (nested_ == nullptr) return false;
  return ForwardToCaller([&] { return nested_->OnTrackFinish(frame, boxes, attributes, count); });
}

bool HVFFaceTracker::OnError() {
  if (nested_ == nullptr) return false;
  return ForwardToCaller([&] { return nested_->OnTrackError(); });
}

// ---- HVFPersonTracker

HVFPersonTracker::HVFPersonTracker(std::shared_ptr<HVOndra> ondra,
                                   const HVF::HVFPersonTrackerConfig& config,
                                   const std::string& model_dir, HVFPersonTrackerCallback* callback,
                                   int32_t* result)
    : HVFChannelTracker(std::move(ondra)) {
  ORVI_LOG(VERBOSE) << "detector_gpuId=" << static_cast<uint32_t>(config.detector.gpuId)
                    << ",detector_batchSize=" << config.detector.batchSize
                    << ",detector_precisionMode=" << config.detector.precisionMode
                    << ",track_buffer_time_ms=" << config.track_buffer_time_ms;
  HVF::PersonTrackerCallback* engine_callback = this;
  StoreResult(result, CreateEngineWorker(
                          ondra_.get(), &tracker_,
                          [](HVF::OndraEngine* engine, HVF::PersonTracker** tracker) {
                            return engine->CreatePersonTracker(tracker);
                          },
                          [&](HVF::PersonTracker* tracker) {
                            nested_ = callback;
                            // No thresholds are read for persons, so Initialize alone decides
                            // whether creation succeeds.
                            return tracker->Initialize(&config, model_dir.c_str(), engine_callback);
                          },
                          [](HVF::OndraEngine* engine, HVF::PersonTracker* tracker) {
                            return engine->ReleasePersonTracker(tracker);
                          }));
}

HVFPersonTracker::~HVFPersonTracker() {
  // As with the face tracker, the engine must stop calling this object before its overrides
  // disappear.
  Teardown([](HVF::OndraEngine* engine, HVF::PersonTracker* tracker) {
    engine->ReleasePersonTracker(tracker);
  });
}

int32_t HVFPersonTracker::CreatePersonTracker(std::shared_ptr<HVOndra> ondra,
                                              const HVF::HVFPersonTrackerConfig& config,
                                              const std::string& model_dir,
                                              HVFPersonTrackerCallback* callback,
                                              std::unique_ptr<HVFPersonTracker>* out) {
  return MakeEngineWrapper<HVFPersonTracker>(out, std::move(ondra), config, model_dir, callback);
}

bool HVFPersonTracker::AddCamera(uint64_t camera_id) {
  // Guards the channel table, as in the face tracker, although no engine call is made under the
  // lock here.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The engine's person tracker takes the channel key with every frame; nothing to announce.
  return channels_.Add(camera_id, [](uint64_t /*key*/) { return true; });
}

bool HVFPersonTracker::OnPersonTrackerFrameFinished(HVF::Frame* frame, const HVF::PersonBox* boxes,
                                                    uint64_t* track_ids, uint32_t count) {
  if (nested_ == nullptr) return false;
  // track_ids is passed on as the engine's own non-const array, so anything the caller writes to
  // it lands in the engine's buffer.
  return ForwardToCaller(
      [&] { return nested_->OnPersonTrackFinish(frame, boxes, track_ids, count); });
}

bool HVFPersonTracker::OnPersonTrackerError() {
  if (nested_ == nullptr) return false;
  return ForwardToCaller([&] { return nested_->OnPersonTrackError(); });
}

}  // namespace OndraHelper
