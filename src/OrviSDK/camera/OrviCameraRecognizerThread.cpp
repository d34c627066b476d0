// The recognizer thread: sets up the engine and the dispatchers, then in passes retires released
// cameras, takes at most one frame per camera to the tracker or detector (dropping frames when
// the engine falls behind), sizes the frame pool and idles briefly when there is nothing to do.
#include <atomic>
#include <cmath>
#include <vector>

#include "LogMessage.h"
#include "OrviCameraRecognizer.h"
#include "OrviDetectTask.h"
#include "OrviExtractTask.h"
#include "OrviQualityCheckTask.h"
#include "OrviSDK/FR_Result.h"

namespace {

constexpr uint32_t kStatusWaitMs = 1;
constexpr uint32_t kIdleWaitMs = 16;
constexpr uint32_t kBusySleepEveryPasses = 10;
constexpr int32_t kImageCameraType = 2;
constexpr uint32_t kDefaultDetectionBatch = 4;
constexpr int64_t kHeavyEnqueueNs = 8999999;
constexpr uint32_t kLandmarkRecordSize = 408;
constexpr float kBoxWidthPerEyeDistance = 2.5f;

}  // namespace

struct OrviCameraRecognizer::PassState {
  int32_t statusResult = FR_UNEXPECTED;
  FR_VideoFrameAllocatorStatus status{};
  uint32_t totalFps = 0;
  uint64_t detectorQueued = 0;
  uint32_t framesTaken = 0;
};

// The engine comes up before the dispatchers and goes down after them. A waiter on m_initDoneEvent
// goes on to use m_initResult, so each path stores the result before setting the event; the other
// way round the waiter could still see FR_UNEXPECTED.
void OrviCameraRecognizer::ThreadProc() {
  m_initResult.store(FR_UNEXPECTED);
  const int32_t result = InitializeInferenceEngine(m_config);
  if (result < 0) {
    // Logged before the waiter is released, so the line is there when Initialize returns.
    ORVI_LOG(ERROR) << "Initialize Inference Engine is failed. hr = " << result << ".";
    m_initResult.store(result);
    m_initDoneEvent.Set();
    return;
  }
  const int32_t dispatch = InitializeDispatcher();
  if (dispatch < 0) {
    ORVI_LOG(ERROR) << "Initialize Dispatcher is failed. hr = " << dispatch << ".";
    m_initResult.store(dispatch);
    m_initDoneEvent.Set();
    return;
  }
  m_initResult.store(result);
  m_initDoneEvent.Set();
  m_passCount = 0;
  while (!CheckExitThreadEvent() && !m_errorEvent.Wait(0)) {
    PassState pass;
    RunPass(&pass);
  }
  FinalizeDispatcher();
  FinalizeInferenceEngine();
}

// Holds m_cameraMapMutex from the camera scan through the last feed and releases it before
// resizing the pool or waiting. Inside it, RetireCameras takes m_retiredCamerasMutex and then the
// task mutexes; code that takes these locks together needs the same order to avoid a deadlock.
void OrviCameraRecognizer::RunPass(PassState* pass) {
  ++m_passCount;
  if (m_frameAllocator) {
    pass->status.size = sizeof(pass->status);
    uint32_t waitMs = kStatusWaitMs;
    pass->statusResult =
        m_frameAllocator->GetProperty(FR_VIDEO_FRAME_ALLOCATOR_GET_STATUS, &pass->status, &waitMs);
  }
  {
    std::lock_guard<std::recursive_mutex> cameras(m_cameraMapMutex);
    std::vector<uint64_t> released;
    for (const auto& entry : m_cameras) {
      // Only the ids are collected here, since erasing from m_cameras inside this loop would
      // invalidate its iterator.
      if (entry.second->GetRefCount() <= 1) released.push_back(entry.first);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      const int32_t delay = m_preferCameraMaxDelay;
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (delay > 0 && entry.second->IsRunning()) {
        // The sum is cut to a whole number after each camera: two cameras at 12.5 give 12, then
        // 24.5 cut to 24. With a delay of 0 or less nothing is added, and UpdateFramePool then
        // leaves the pool alone.
        pass->totalFps = static_cast<uint32_t>(static_cast<float>(pass->totalFps) +
                                               entry.second->GetFrameRate());
      }
    }
    RetireCameras(released);
    if (pass->statusResult >= 0) {
      for (const auto& entry : m_cameras) {
        if (!m_spFaceTracker || entry.second->GetCameraType() == kImageCameraType) {
          pass->detectorQueued += entry.second->GetQueueSize();
        }
      }
    }
    for (const auto& entry : m_cameras) {
      // False means a frame was not accepted, so the cameras after this one wait for a later pass.
      if (!FeedCamera(entry.first, entry.second.get(), pass)) break;
    }
  }
  UpdateFramePool(pass->totalFps);
  // A pass that took no frame waits on the event for at most 16 ms; otherwise the loop goes
  // straight on, apart from a short sleep in every tenth pass.
  if (pass->framesTaken == 0 && m_wakeEvent) {
    m_wakeEvent->Wait(kIdleWaitMs);
  } else if (m_passCount % kBusySleepEveryPasses == 0) {
    Sleep(1);
  }
}

// The caller holds m_cameraMapMutex and passes ids found in m_cameras, so the lookup is not
// checked. The second loop runs in every pass, even with no new ids, and so retries each retired
// camera until its last task is gone.
void OrviCameraRecognizer::RetireCameras(const std::vector<uint64_t>& released) {
  std::lock_guard<std::recursive_mutex> retired(m_retiredCamerasMutex);
  for (const uint64_t id : released) {
    auto it = m_cameras.find(id);
    it->second->Stop();
    m_retiredCameras[id] = std::move(it->second);
    m_cameras.erase(it);
    m_scheduler.RemoveCamera(id);
  }
  for (auto it = m_retiredCameras.begin(); it != m_retiredCameras.end();) {
    // Tasks of the camera still hold its frames: the adapter goes with the last of them.
    if (HasPendingTasks(it->first)) {
      ++it;
      continue;
    }
    if (m_spFaceTracker) m_spFaceTracker->RemoveCamera(it->first);
    it = m_retiredCameras.erase(it);
  }
}

namespace {

// Scans the whole table, as the keys need not be camera ids: m_detectTasks, for one, is keyed by
// frame.
template <class Map>
bool MapHasCamera(std::recursive_mutex& mutex, const Map& map, uint64_t cameraId) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  for (const auto& entry : map) {
    if (entry.second && entry.second->GetCameraId() == cameraId) return true;
  }
  return false;
}

}  // namespace

bool OrviCameraRecognizer::HasPendingTasks(uint64_t cameraId) {
  if (MapHasCamera(m_detectTasksMutex, m_detectTasks, cameraId) ||
      MapHasCamera(m_maskOcclusionTasksMutex, m_maskOcclusionTasks, cameraId) ||
      MapHasCamera(m_maskOcclusionTasksMutex, m_maskOcclusionExtractTasks, cameraId) ||
      MapHasCamera(m_qualityMapMutex, m_verifyTasks, cameraId) ||
      MapHasCamera(m_qualityMapMutex, m_qualityExtractTasks, cameraId) ||
      MapHasCamera(m_qualityMapMutex, m_maskQualityExtractTasks, cameraId)) {
    return true;
  }
  for (PendingExtractTable* table :
       {&m_idExtractTasks, &m_advancedIdExtractTasks, &m_poseExtractTasks, &m_attrExtractTasks,
        &m_maskIdExtractTasks, &m_advancedMaskIdExtractTasks, &m_maskPoseExtractTasks,
        &m_maskAttrExtractTasks}) {
    if (MapHasCamera(table->mutex, table->tasks, cameraId)) return true;
  }
  return false;
}

// Returns false only when EnqueueDetectTask fails. A dropped frame, an empty queue or a sample
// without a native frame returns true, so a camera with nothing to give does not end the turn of
// the others.
bool OrviCameraRecognizer::FeedCamera(uint64_t cameraId, OrviCameraCapturerAdapter* adapter,
                                      PassState* pass) {
  const int32_t cameraType = adapter->GetCameraType();
  // A frame may be dropped only if another waits behind it and the allocator status was read, so a
  // lone frame is not dropped here.
  if (m_newDropFrameEnabled && m_spFaceTracker && cameraType != kImageCameraType &&
      adapter->GetQueueSize() > 1 && pass->statusResult >= 0) {
    FR_VideoFrameInfo info{};
    if (adapter->GetFrontFrameInfo(info) && isNeedToDropThisFrame(cameraId, info, pass->status)) {
      adapter->DequeueFrame();
      return true;
    }
  }
  std::shared_ptr<OrviVideoSample> sample = adapter->DequeueFrame();
  HVF::Frame* native = nullptr;
  if (!sample || sample->GetNativeFrame(&native) != 0) return true;
  const bool maskAware = (m_features & kFeatureMaskOcclusion) != 0 || m_hasMaskIdExtractor ||
                         m_hasAdvancedMaskIdExtractor;
  // Bit 1 is mask occlusion and bits 2 and 4 are the faces, as in OrviDetectTask.cpp. Target 7
  // waits for all three, while 6 leaves the mask out.
  auto task = std::make_shared<OrviDetectTask>(7, maskAware ? 7 : 6, cameraId, sample);
  if (sample->GetExtractResult()) {
    if (HandleSeiFrame(cameraId, sample, task)) ++pass->framesTaken;
    return true;
  }
  return EnqueueDetectTask(cameraId, cameraType, native, task, pass);
}

// Uses the faces the camera found instead of running detection. The boxes complete the face bits
// at once, which leaves at most the mask check to run. False means the payload had no feature
// option and the frame was discarded.
bool OrviCameraRecognizer::HandleSeiFrame(uint64_t cameraId,
                                          const std::shared_ptr<OrviVideoSample>& sample,
                                          const std::shared_ptr<OrviDetectTask>& task) {
  const std::shared_ptr<OrviExtractResult> data = sample->GetExtractResult();
  if (data->GetFeatureOption() == 0) {
    ORVI_LOG(VERBOSE) << "Drop the frame due to camera detector dropped this frame";
    return false;
  }
  task->SetResult(data->GetFaceBoxs());
  std::vector<HVF::FaceMaskOcclusion> noOcclusions(data->GetFaceCount(), HVF::FaceMaskOcclusion{});
  auto extract = std::make_shared<OrviExtractTask>(0, 0, cameraId, false, data->GetFaceBoxs(),
                                                   noOcclusions, sample);
  if ((data->GetFeatureOption() & kFeatureIdentity) != 0) {
    // Vectors of different models cannot be compared, so identity data is stored only if type and
    // subtype both match; on a mismatch the boxes are still used.
    if (data->GetFeatureType() == m_featureType && data->GetFeatureSubType() == m_featureSubType) {
      std::lock_guard<std::recursive_mutex> lock(m_extractTaskMutex);
      extract->SetResult(kFeatureIdentity, data->GetFaceAttrs());
    } else {
      ORVI_LOG(ERROR) << "Get extract result in unexpected feature type: "
                      << data->GetFeatureType()
                      << ", feature sub type: " << data->GetFeatureSubType();
    }
  }
  if ((task->GetTargetOptions() & kFeatureMaskOcclusion) != 0 &&
      !task->IsCompleted(kFeatureMaskOcclusion)) {
    // On success the finish is not called here. On failure an empty mask result marks the bit
    // done, so the task can finish without mask data.
    if (HandleFaceMaskDetection(task, extract) < 0) {
      task->SetResult(std::vector<HVF::FaceMaskOcclusion>{});
      HandleDetectionFinish(task);
    }
  } else {
    HandleDetectionFinish(task);
  }
  return true;
}

// Prefers the tracker, except for image cameras when there is a detector. The mutex is held from
// before the enqueue until the task is in m_detectTasks; otherwise a quick result could look up a
// frame that is not there yet.
bool OrviCameraRecognizer::EnqueueDetectTask(uint64_t cameraId, int32_t cameraType,
                                             HVF::Frame* frame,
                                             const std::shared_ptr<OrviDetectTask>& task,
                                             PassState* pass) {
  std::lock_guard<std::recursive_mutex> lock(m_detectTasksMutex);
  bool accepted = false;
  if (m_spFaceTracker && !(cameraType == kImageCameraType && m_spFaceDetector)) {
    if (!m_spFaceTracker->IsCamera(cameraId)) m_spFaceTracker->AddCamera(cameraId);
    const FR_VideoFrameInfo& info = task->GetSample()->GetInfo();
    accepted = m_spFaceTracker->EnqueueFrame(frame, cameraId, static_cast<int64_t>(info.timestamp));
  } else if (m_spFaceDetector && m_spFaceDetector->get() != nullptr) {
    if (pass->statusResult >= 0 && m_adaptiveTriggerSize) {
      // Waiting plus running frames, held between 1 and the batch size: with a batch of 4, 2
      // queued and 1 in flight give 3, while a sum of 9 gives 4.
      uint64_t wanted = pass->detectorQueued + m_detectTasks.size();
      if (wanted == 0) wanted = 1;
      const uint64_t batch = m_config.preferredDetectionBatchSize == 0
                                 ? kDefaultDetectionBatch
                                 : m_config.preferredDetectionBatchSize;
      m_spFaceDetector->get()->SetExecutionTriggerSize(
          static_cast<uint32_t>(wanted < batch ? wanted : batch));
    }
    accepted = m_spFaceDetector->get()->EnqueueFrame(frame);
  }
  if (!accepted) {
    if (m_pResultHandler != nullptr) m_pResultHandler->OnDetectionError(-1);
    return false;
  }
  m_detectTasks[frame] = task;
  ++pass->framesTaken;
  return true;
}

// Resizes only when the total moves by more than 1 from the last one recorded: after 50, a total
// of 51 changes nothing and 52 does. A total of 0 keeps the present pool.
void OrviCameraRecognizer::UpdateFramePool(uint32_t totalFps) {
  const float fps = static_cast<float>(totalFps);
  if (totalFps == 0 || std::fabs(fps - m_lastTotalFps) <= 1.0f) return;
  if (m_frameAllocator) {
    const uint32_t frames =
        CameraFrameScheduler::PoolFramesFor(totalFps, m_preferCameraMaxDelay, m_maxFrameCount);
    if (m_frameAllocator->SetMaxNumOfFrames(frames) >= 0) {
      m_frameCount = frames;
      ORVI_LOG(INFO) << "Update number of frames to " << frames << " per camera total fps "
                     << totalFps;
    }
  }
  m_lastTotalFps = fps;
}

// Refreshes the scheduler's limits and this camera's frame duration before asking whether a frame
// is due. A camera that is no longer in the map counts as a drop.
bool OrviCameraRecognizer::isNeedToDropThisFrame(uint64_t cameraId, const FR_VideoFrameInfo&,
                                                 const FR_VideoFrameAllocatorStatus& status) {
  std::lock_guard<std::recursive_mutex> cameras(m_cameraMapMutex);
  auto it = m_cameras.find(cameraId);
  if (it == m_cameras.end()) return true;
  OrviCameraCapturerAdapter* adapter = it->second.get();
  CalculateMaxProcessingFaces();
  SetAvialableFacesPerCam();
  SetDurationByAvailableFaces(cameraId);
  bool longGap = false;
  const bool due = adapter->isOverFrameDuration(m_scheduler.IsDropModeActive(), longGap);
  if (m_scheduler.DecideDrop(cameraId, due, longGap, status.availableFrames, m_cameras.size())) {
    return true;
  }
  // Stamped only for a kept frame; a dropped one leaves the previous time in place.
  adapter->m_lastFrameTime = m_scheduler.Now();
  return false;
}

// Locks again although isNeedToDropThisFrame already holds the mutex, which works only because the
// mutex is recursive.
void OrviCameraRecognizer::CalculateMaxProcessingFaces() {
  std::lock_guard<std::recursive_mutex> cameras(m_cameraMapMutex);
  m_scheduler.CalculateMaxProcessingFaces();
}

void OrviCameraRecognizer::SetAvialableFacesPerCam() {
  std::lock_guard<std::recursive_mutex> cameras(m_cameraMapMutex);
  m_scheduler.SetAvialableFacesPerCam(m_cameras.size());
}

void OrviCameraRecognizer::SetDurationByAvailableFaces(uint64_t cameraId) {
  std::lock_guard<std::recursive_mutex> cameras(m_cameraMapMutex);
  const int64_t interval = m_scheduler.FrameIntervalMs(cameraId);
  auto it = m_cameras.find(cameraId);
  // A negative interval leaves the camera's previous duration in force.
  if (interval < 0 || it == m_cameras.end()) return;
  it->second->SetFrameDuration(static_cast<uint64_t>(interval));
}

void OrviCameraRecognizer::ResetDropCountHistory() {
  std::lock_guard<std::recursive_mutex> cameras(m_cameraMapMutex);
  m_scheduler.ResetDropCountHistory();
}

bool OrviCameraRecognizer::IsMostDropCountCamera(uint64_t cameraId) {
  std::lock_guard<std::recursive_mutex> cameras(m_cameraMapMutex);
  return m_scheduler.IsMostDropCountCamera(cameraId);
}

void OrviCameraRecognizer::RecordFaceCount(uint64_t cameraId, uint32_t faces) {
  std::lock_guard<std::recursive_mutex> cameras(m_cameraMapMutex);
  m_scheduler.RecordFaceCount(cameraId, faces);
  m_scheduler.AddFacesThisPeriod(faces);
}

bool OrviCameraRecognizer::isOverHeavyEnqueueTime() {
  std::lock_guard<std::recursive_mutex> cameras(m_cameraMapMutex);
  return m_scheduler.Now() - m_scheduler.GetLastDropModeKeepTime() > kHeavyEnqueueNs;
}

// Returns the distance between the first two landmarks, or an estimate from the box: edges 100 and
// 350 give 250 / 2.5 = 100. A landmark record whose size is not exactly 408 is passed over for the
// box, and 0 means neither was usable.
float OrviCameraRecognizer::GetFaceSize(const FR_Rectangle* box,
                                        const FR_FaceLandmark* landmarks) {
  if (landmarks != nullptr && landmarks->size == kLandmarkRecordSize) {
    const float dx = static_cast<float>(landmarks->points[1].x - landmarks->points[0].x);
    const float dy = static_cast<float>(landmarks->points[1].y - landmarks->points[0].y);
    return std::sqrt(dx * dx + dy * dy);
  }
  if (box != nullptr) {
    return static_cast<float>(std::abs(box->right - box->left)) / kBoxWidthPerEyeDistance;
  }
  return 0.0f;
}
