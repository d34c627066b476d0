// The camera recognizer's event dispatchers: made on the recognizer thread after the engine
// set-up, one pool per kind of event, and released before the engine.
#include <algorithm>
#include <new>

#include "OrviCameraRecognizer.h"
#include "OrviSDK/FR_Result.h"

namespace {

// Where each property-driven slot reads its worker count (index into the counts).
struct CameraDispatchPlan {
  int32_t slot;
  int32_t countIndex;  // -1: sized by a renderer list
};

constexpr int32_t kCameraRendererSized = -1;

}  // namespace

std::shared_ptr<AsyncCameraRecognizerEventDispatcher> OrviCameraRecognizer::MakeDispatcher(
    int32_t workers, AsyncCameraRecognizerEventHandler* handler, int32_t* result) {
  std::shared_ptr<AsyncCameraRecognizerEventDispatcher> dispatcher(
      new (std::nothrow) AsyncCameraRecognizerEventDispatcher(workers, handler, result));
  if (dispatcher && *result == FR_OK) *result = dispatcher->Start();
  return dispatcher;
}

std::recursive_mutex& OrviCameraRecognizer::DispatcherMutex(int32_t slot) {
  // The image and face-image slots share one lock.
  return m_dispatcherMutexes[slot <= kImageExtractSlot ? slot : slot - 1];
}

void OrviCameraRecognizer::StoreDispatcher(
    int32_t slot, std::shared_ptr<AsyncCameraRecognizerEventDispatcher> dispatcher) {
  std::lock_guard<std::recursive_mutex> lock(DispatcherMutex(slot));
  m_dispatchers[slot] = std::move(dispatcher);
}

int32_t OrviCameraRecognizer::InitializeDispatcher() {
  static constexpr CameraDispatchPlan kPlan[] = {
      {kDetectSlot, 0},
      {kExtractSlot, 1},
      {kIdExtractSlot, 2},
      {kPoseExtractSlot, 3},
      {kAttrExtractSlot, 4},
      {kMaskCheckSlot, 5},
      {kMaskExtractSlot, 6},
      {kMaskIdExtractSlot, 7},
      {kOcclusionExtractSlot, 8},
      {kImageExtractSlot, kCameraRendererSized},
      {kFaceImageExtractSlot, kCameraRendererSized},
      {kQualityCheckSlot, kCameraRendererSized},
      {kQualityVerifierSlot, 10},
      {kMaskPoseExtractSlot, 9},
      // The masked-face attribute pool is sized like the plain attribute pool.
      {kMaskAttrExtractSlot, 4},
  };
  std::array<std::shared_ptr<AsyncCameraRecognizerEventDispatcher>, kDispatcherSlotCount> made;
  for (const CameraDispatchPlan& plan : kPlan) {
    int32_t workers = 0;
    if (plan.countIndex != kCameraRendererSized) {
      workers = m_dispatcherThreadCounts[plan.countIndex];
      if (workers <= 0) continue;
    } else if (plan.slot == kImageExtractSlot) {
      workers = static_cast<int32_t>(m_imageExtractRenderers.size());
    } else if (plan.slot == kFaceImageExtractSlot) {
      workers = static_cast<int32_t>(m_faceImageExtractRenderers.size());
    } else {
      workers = std::max<int32_t>(static_cast<int32_t>(m_qualityCheckRenderers.size()), 1);
    }
    int32_t result = FR_OK;
    made[plan.slot] = m_makeDispatcher(workers, this, &result);
    // Returning releases what was made so far: their workers are stopped and joined.
    if (!made[plan.slot]) return FR_OUT_OF_MEMORY;
    if (result < 0) return result;
  }
  for (int32_t slot = 0; slot < kDispatcherSlotCount; ++slot) {
    StoreDispatcher(slot, std::move(made[slot]));
  }
  return FR_OK;
}

void OrviCameraRecognizer::FinalizeDispatcher() {
  static constexpr int32_t kOrder[] = {
      kQualityCheckSlot,     kQualityVerifierSlot, kImageExtractSlot,   kFaceImageExtractSlot,
      kOcclusionExtractSlot, kMaskIdExtractSlot,   kMaskExtractSlot,    kMaskCheckSlot,
      kAttrExtractSlot,      kPoseExtractSlot,     kIdExtractSlot,      kExtractSlot,
      kDetectSlot,           kMaskPoseExtractSlot, kMaskAttrExtractSlot};
  for (const int32_t slot : kOrder) {
    // The workers are joined under the slot's lock, so no event slips in meanwhile.
    std::lock_guard<std::recursive_mutex> lock(DispatcherMutex(slot));
    m_dispatchers[slot].reset();
  }
}

// The result stages (detection, extraction, quality) are not built yet: their events
// carry nothing to hand on, so they end here.
void OrviCameraRecognizer::OnEventDetectionFinish(uint64_t,
                                                  const std::shared_ptr<OrviDetectTask>&) {}
void OrviCameraRecognizer::OnEventDetectionError(uint64_t, int32_t) {}
void OrviCameraRecognizer::OnEventExtractionFinish(uint64_t,
                                                   const std::shared_ptr<OrviExtractTask>&) {}
void OrviCameraRecognizer::OnEventExtractionError(uint64_t, int32_t) {}
void OrviCameraRecognizer::OnEventIdExtractionFinish(uint64_t,
                                                     const std::shared_ptr<OrviExtractTask>&) {}
void OrviCameraRecognizer::OnEventIdExtractionError(uint64_t, int32_t) {}
void OrviCameraRecognizer::OnEventPoseExtractionFinish(uint64_t,
                                                       const std::shared_ptr<OrviExtractTask>&) {}
void OrviCameraRecognizer::OnEventPoseExtractionError(uint64_t, int32_t) {}
void OrviCameraRecognizer::OnEventAttrExtractionFinish(uint64_t,
                                                       const std::shared_ptr<OrviExtractTask>&) {}
void OrviCameraRecognizer::OnEventAttrExtractionError(uint64_t, int32_t) {}
void OrviCameraRecognizer::OnEventMaskIdExtractionFinish(uint64_t,
                                                         const std::shared_ptr<OrviExtractTask>&) {}
void OrviCameraRecognizer::OnEventMaskIdExtractionError(uint64_t, int32_t) {}
void OrviCameraRecognizer::OnEventTrackFinish(uint64_t, const std::shared_ptr<OrviDetectTask>&,
                                              const std::shared_ptr<OrviExtractTask>&) {}
void OrviCameraRecognizer::OnEventTrackError(uint64_t, int32_t) {}
void OrviCameraRecognizer::OnEventMaskPoseExtractionFinish(
    uint64_t, const std::shared_ptr<OrviExtractTask>&) {}
void OrviCameraRecognizer::OnEventMaskPoseExtractionError(uint64_t, int32_t) {}
void OrviCameraRecognizer::OnEventMaskAttrExtractionFinish(
    uint64_t, const std::shared_ptr<OrviExtractTask>&) {}
void OrviCameraRecognizer::OnEventMaskAttrExtractionError(uint64_t, int32_t) {}
