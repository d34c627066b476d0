// The camera recognizer's detection stage: the detector's and the tracker's answers for a frame,
// and the mask detection that may follow them before the frame's faces go on to extraction.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "OrviCameraRecognizer.h"
#include "OrviDetectTask.h"
#include "OrviExtractTask.h"
#include "OrviSDK/FR_Result.h"
#include "OrviVideoSample.h"

namespace {

// The mask-occlusion bit of a detect task's options.
constexpr uint32_t kDetectionMaskOcclusion = 0x1;

// The result has count entries whatever boxes holds, so later loops can index it by face. A null
// boxes with a count of 3 gives three default boxes, and a count of 0 gives an empty list.
std::vector<HVF::FaceBox> DetectionBoxes(const HVF::FaceBox* boxes, uint32_t count) {
  std::vector<HVF::FaceBox> found(count, HVF::FaceBox{});
  if (boxes != nullptr && count > 0) std::copy(boxes, boxes + count, found.begin());
  return found;
}

// Takes the task waiting for the frame's answer and gives it the faces found; null when no task
// waits for the frame.
std::shared_ptr<OrviDetectTask> DetectionTakeTask(
    std::recursive_mutex& mutex, std::map<HVF::Frame*, std::shared_ptr<OrviDetectTask>>& waiting,
    HVF::Frame* frame, const std::vector<HVF::FaceBox>& found) {
  // Find, move and erase happen under one lock, so a second answer for the same frame finds no
  // entry and gets null instead of finishing the task twice.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  auto it = waiting.find(frame);
  if (it == waiting.end()) return nullptr;
  std::shared_ptr<OrviDetectTask> task = std::move(it->second);
  waiting.erase(it);
  task->SetResult(found);
  return task;
}

}  // namespace

// Picks the frame's next step. When the mask request is queued it returns true at once, and
// OnFaceMaskOcclusionExtractionFinish carries the frame on later; otherwise the finish is raised
// here. A null extractTask marks a frame from the detector, a set one a frame from the tracker.
bool OrviCameraRecognizer::FinishDetection(const std::shared_ptr<OrviDetectTask>& detectTask,
                                           const std::shared_ptr<OrviExtractTask>& extractTask) {
  const bool wantsMask = (detectTask->GetTargetOptions() & kDetectionMaskOcclusion) != 0 &&
                         !detectTask->IsCompleted(kDetectionMaskOcclusion);
  if (wantsMask) {
    // A negative result falls through to the plain finish. The mask option must then be marked
    // done, because OnEventDetectionFinish drops a task whose target options are not complete.
    if (HandleFaceMaskDetection(detectTask, extractTask) >= 0) return true;
    // The faces go on without occlusion records.
    detectTask->SetResultDone(kDetectionMaskOcclusion);
  }
  const int32_t raised =
      extractTask ? HandleTrackFinish(detectTask, extractTask) : HandleDetectionFinish(detectTask);
  return raised >= 0;
}

bool OrviCameraRecognizer::OnFaceDetectionFinish(HVF::Frame* frame, const HVF::FaceBox* boxes,
                                                 uint32_t count) {
  EngineCallbackGate::Pass pass(m_callbackGate);
  const std::vector<HVF::FaceBox> found = DetectionBoxes(boxes, count);
  std::shared_ptr<OrviDetectTask> task =
      DetectionTakeTask(m_detectTasksMutex, m_detectTasks, frame, found);
  if (!task) return false;
  return FinishDetection(task, nullptr);
}

bool OrviCameraRecognizer::OnTrackFinish(HVF::Frame* frame, const HVF::FaceBox* boxes,
                                         const HVF::HVFFaceAttr* attributes, uint32_t count) {
  EngineCallbackGate::Pass pass(m_callbackGate);
  const std::vector<HVF::FaceBox> found = DetectionBoxes(boxes, count);
  std::shared_ptr<OrviDetectTask> task =
      DetectionTakeTask(m_detectTasksMutex, m_detectTasks, frame, found);
  if (!task) return false;
  {
    // The camera may have been removed while the tracker worked. Its task has already left the
    // waiting map, so returning here simply lets it go. The face count is recorded under the same
    // lock as the lookup.
    std::lock_guard<std::recursive_mutex> lock(m_cameraMapMutex);
    if (m_cameras.find(task->GetCameraId()) == m_cameras.end()) return false;
    if (m_newDropFrameEnabled) RecordFaceCount(task->GetCameraId(), count);
  }
  if (!task->GetSample()) return false;
  // The occlusion list starts empty because mask detection, if wanted, has not run yet; its
  // records go to the detect task, which is where DeliverDetection reads them.
  auto extractTask = std::make_shared<OrviExtractTask>(
      task->GetFeatureOptions(), task->GetTargetOptions(), task->GetCameraId(), false, found,
      std::vector<HVF::FaceMaskOcclusion>(), task->GetSample());
  {
    std::lock_guard<std::recursive_mutex> lock(m_extractTaskMutex);
    // The tracker's identity features travel with the frame.
    extractTask->SetResult(OrviExtractTask::kIdentity, attributes,
                           attributes != nullptr ? count : 0);
  }
  return FinishDetection(task, extractTask);
}

// Queues the frame's faces for the mask extractor. The failing returns come before the two maps
// are changed, so the caller can go on with the frame without leaving a new entry behind.
int32_t OrviCameraRecognizer::HandleFaceMaskDetection(
    const std::shared_ptr<OrviDetectTask>& detectTask,
    const std::shared_ptr<OrviExtractTask>& extractTask) {
  if (!detectTask || !detectTask->GetSample() || !detectTask->GetSample()->GetFrame()) {
    return FR_OUT_OF_MEMORY;
  }
  const auto occlusion = EngineObject(m_spFaceMaskOcclusionExtractor);
  HVF::AsyncFaceAttrExtractor* extractor = WorkerOf(occlusion);
  if (extractor == nullptr) return FR_NOT_INIT;
  HVF::Frame* frame = nullptr;
  const int32_t result = detectTask->GetSample()->GetNativeFrame(&frame);
  if (result < 0) return result;
  const std::vector<HVF::FaceBox>& boxes = detectTask->GetFaceBoxs();
  // Held from before the enqueue until both maps are written. The answer's callback takes the same
  // lock, so an answer that comes back at once on another thread cannot look for the frame before
  // it is stored.
  std::lock_guard<std::recursive_mutex> lock(m_maskOcclusionTasksMutex);
  if (m_adaptiveTriggerSize) {
    // Face counts of the frames still waiting for an answer, without the new one: waiting frames
    // of 2 and 3 faces and a new one of 4 give pending {2, 3} and a separate size of 4.
    std::vector<uint32_t> pending;
    for (const auto& entry : m_maskOcclusionTasks) {
      pending.push_back(static_cast<uint32_t>(entry.second->GetFaceBoxs().size()));
    }
    extractor->SetExecutionTriggerSize(AdaptiveTriggerSize(
        m_config.preferredExtractionBatchSize, static_cast<uint32_t>(boxes.size()), pending));
  }
  if (!extractor->EnqueueFaces(frame, boxes.data(), static_cast<uint32_t>(boxes.size()))) {
    return FR_OUT_OF_MEMORY;
  }
  m_maskOcclusionTasks[frame] = detectTask;
  if (extractTask) {
    m_maskOcclusionExtractTasks[frame] = extractTask;
  } else {
    // The maps are keyed by frame pointer. An extract task left under the same pointer would send
    // this detector frame down the tracker's path.
    m_maskOcclusionExtractTasks.erase(frame);
  }
  return FR_OK;
}

bool OrviCameraRecognizer::OnFaceMaskOcclusionExtractionFinish(
    HVF::Frame* frame, const HVF::HVFFaceAttr* attributes, uint32_t count) {
  EngineCallbackGate::Pass pass(m_callbackGate);
  std::shared_ptr<OrviDetectTask> detectTask;
  std::shared_ptr<OrviExtractTask> extractTask;
  {
    // Both entries are taken out together, and the lock is released before the finish handlers
    // run.
    std::lock_guard<std::recursive_mutex> lock(m_maskOcclusionTasksMutex);
    auto it = m_maskOcclusionTasks.find(frame);
    if (it == m_maskOcclusionTasks.end()) return false;
    detectTask = std::move(it->second);
    m_maskOcclusionTasks.erase(it);
    auto carried = m_maskOcclusionExtractTasks.find(frame);
    if (carried != m_maskOcclusionExtractTasks.end()) {
      extractTask = std::move(carried->second);
      m_maskOcclusionExtractTasks.erase(carried);
    }
  }
  // Null attributes leave the list empty but the result is still set, so the frame goes on, just
  // without occlusion records.
  std::vector<HVF::FaceMaskOcclusion> occlusions;
  if (attributes != nullptr) {
    occlusions.reserve(count);
    for (uint32_t i = 0; i < count; ++i) occlusions.push_back(attributes[i].mask_occlusion);
  }
  detectTask->SetResult(occlusions);
  // The carried extract task is what tells the two sources apart: present for a tracker frame,
  // absent for a detector frame.
  if (extractTask) {
    HandleTrackFinish(detectTask, extractTask);
  } else {
    HandleDetectionFinish(detectTask);
  }
  return true;
}
