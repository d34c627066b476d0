// The extraction stage's event raisers and requests, as far as the recognizer thread and the
// deliveries need them.
#include "OrviCameraRecognizer.h"
#include "OrviDetectTask.h"
#include "OrviExtractTask.h"
#include "OrviSDK/FR_Result.h"

// Queues the task for the detection workers or, when that slot has no dispatcher, handles it on
// the calling thread with context id 0. A null task is answered as out of memory.
int32_t OrviCameraRecognizer::HandleDetectionFinish(const std::shared_ptr<OrviDetectTask>& task) {
  if (!task) return FR_OUT_OF_MEMORY;
  {
    // Held across the dispatch, so FinalizeDispatcher cannot release the dispatcher while it is in
    // use.
    std::unique_lock<std::recursive_mutex> lock(DispatcherMutex(kDetectSlot));
    if (m_dispatchers[kDetectSlot]) {
      return m_dispatchers[kDetectSlot]->DispatchEventDetectionFinish(task) ? FR_OK
                                                                            : FR_OUT_OF_MEMORY;
    }
  }
  // The lock's block has ended, so the handler runs without holding it.
  OnEventDetectionFinish(0, task);
  return FR_OK;
}

// Track events have no slot of their own: they share the extraction slot's dispatcher and lock.
// Both tasks must be present, or nothing is raised.
int32_t OrviCameraRecognizer::HandleTrackFinish(
    const std::shared_ptr<OrviDetectTask>& detectTask,
    const std::shared_ptr<OrviExtractTask>& extractTask) {
  if (!detectTask || !extractTask) return FR_OUT_OF_MEMORY;
  {
    std::unique_lock<std::recursive_mutex> lock(DispatcherMutex(kExtractSlot));
    if (m_dispatchers[kExtractSlot]) {
      return m_dispatchers[kExtractSlot]->DispatchEventTrackFinish(detectTask, extractTask)
                 ? FR_OK
                 : FR_OUT_OF_MEMORY;
    }
  }
  OnEventTrackFinish(0, detectTask, extractTask);
  return FR_OK;
}

// Follows the same path as HandleDetectionFinish, but through the extraction slot; FR_OK from a
// dispatcher means the event was accepted, not that it has been handled.
int32_t OrviCameraRecognizer::HandleExtractionFinish(const std::shared_ptr<OrviExtractTask>& task) {
  if (!task) return FR_OUT_OF_MEMORY;
  {
    std::unique_lock<std::recursive_mutex> lock(DispatcherMutex(kExtractSlot));
    if (m_dispatchers[kExtractSlot]) {
      return m_dispatchers[kExtractSlot]->DispatchEventExtractionFinish(task) ? FR_OK
                                                                              : FR_OUT_OF_MEMORY;
    }
  }
  OnEventExtractionFinish(0, task);
  return FR_OK;
}

// An error carries only its code, so there is no task to check. The returned value tells whether
// the event was raised, not what the code was.
int32_t OrviCameraRecognizer::HandleExtractionError(int32_t code) {
  {
    std::unique_lock<std::recursive_mutex> lock(DispatcherMutex(kExtractSlot));
    if (m_dispatchers[kExtractSlot]) {
      return m_dispatchers[kExtractSlot]->DispatchEventExtractionError(code) ? FR_OK
                                                                             : FR_OUT_OF_MEMORY;
    }
  }
  // With no extraction dispatcher, for example after FinalizeDispatcher, the error is delivered
  // directly, outside the lock.
  OnEventExtractionError(0, code);
  return FR_OK;
}

// No mask stage here: the callers carry on without occlusion records.
int32_t OrviCameraRecognizer::HandleFaceMaskDetection(const std::shared_ptr<OrviDetectTask>&,
                                                      const std::shared_ptr<OrviExtractTask>&) {
  return FR_UNEXPECTED;
}

// No extraction parts here: a request is accepted and makes nothing.
bool OrviCameraRecognizer::HandleExtractionTasks(
    uint64_t, const std::shared_ptr<OrviVideoSample>&, const FR_VideoFrameAllocateInfo&, int32_t,
    int32_t, const uint8_t*, bool, const std::vector<HVF::FaceBox>&,
    const std::vector<HVF::FaceMaskOcclusion>&, const std::vector<HVF::HVFFeatureVector>&, bool,
    const FR_Rectangle&, float, int32_t, bool, const std::vector<FR_Rectangle>&,
    const std::vector<float>&, const std::vector<int32_t>&) {
  return true;
}
