// Engine set-up of the image face recognizer: the walk from the configuration's device
// preference to the CPU, one attempt per group of preference bits (the attempt is in
// OrviRecognizer2EngineAttempt.h); the engine and device a group selects; and the re-creation
// and release of the engine objects.
#include <algorithm>
#include <new>
#include <type_traits>
#include <vector>

#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviRecognizer2EngineAttempt.h"
#include "OrviSDK/FR_Result.h"
#include "RetiredEngineObjects.h"

namespace {

// Where this recognizer's preference bits put the detector and the extractors.
constexpr OrviEngineSupport::PreferenceLayout kEngineLayout{0x20, 0x40, 0x2, 0x8};

}  // namespace

// Runs one attempt for a single group of preference bits. An allocation failure inside it comes
// back as FR_OUT_OF_MEMORY; other exceptions are not caught here.
int32_t OrviRecognizer2::InitializeInferenceEngine(const FR_RecognizerConfig* config, int32_t group,
                                                   int32_t initOption) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  try {
    // The attempt keeps references to this object and to *config, so both must outlive Run. What
    // it made and did not hand over in its commit is released when it leaves this scope.
    EngineAttempt attempt(this, *config, group, initOption);
    return attempt.Run();
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
}

// Walks the preference by passing the one-group overload to RunPreference as a callback, so each
// group it tries gets a fresh attempt with the same config and initOption. Null is checked here as
// well, because config->preference is read before any attempt exists.
int32_t OrviRecognizer2::InitializeInferenceEngine(const FR_RecognizerConfig* config,
                                                   int32_t initOption) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  return OrviEngineSetup::RunPreference(
      config->preference, OrviEngineSupport::PreferenceGroups(kEngineLayout),
      [&](int32_t group) { return InitializeInferenceEngine(config, group, initOption); });
}

// An override of -1 means none is set. Any other value, 0 included, wins over the group's bits.
int32_t OrviRecognizer2::GetDetectorEngineSupport(int32_t group) const {
  if (m_detectionEngineOverride != -1) return m_detectionEngineOverride;
  return OrviEngineSupport::DetectorEngine(group, kEngineLayout);
}

// Callers may pass a group with bits taken out: the attempt clears kFeatureOnlyBits to learn which
// engine serves the pose and attribute models, and keeps them for the feature models. An override
// hides that difference, since it is returned before the group is looked at.
int32_t OrviRecognizer2::GetExtractorEngineSupport(int32_t group) const {
  if (m_extractionEngineOverride != -1) return m_extractionEngineOverride;
  return OrviEngineSupport::ExtractorEngine(group, kEngineLayout);
}

// hddl is optional. It becomes true when the detector's VPU bit and 0x80 are both set, so a group
// with 0x80 alone yields false. The returned device does not depend on whether hddl was passed.
int32_t OrviRecognizer2::GetDetectorDeviceSupport(int32_t group, bool* hddl) const {
  if (hddl != nullptr) *hddl = (group & kEngineLayout.detectorVpu) != 0 && (group & 0x80) != 0;
  return OrviEngineSupport::DetectorDevice(group, kEngineLayout);
}

// Same rule as for the detector, but tested against the extractor's own VPU bit, so one group can
// give different answers for the two.
int32_t OrviRecognizer2::GetExtractorDeviceSupport(int32_t group, bool* hddl) const {
  if (hddl != nullptr) *hddl = (group & kEngineLayout.extractorVpu) != 0 && (group & 0x80) != 0;
  return OrviEngineSupport::ExtractorDevice(group, kEngineLayout);
}

// Clears the extractor's VPU bit before the lookup, so the answer is the device the remaining bits
// select. BuildExtractorConfigs relies on this overload after it has dealt with the VPU case
// itself.
int32_t OrviRecognizer2::GetExtractorDeviceSupport(int32_t group) const {
  return OrviEngineSupport::ExtractorDevice(group & ~kEngineLayout.extractorVpu, kEngineLayout);
}

namespace {

// True when the map held tasks.
template <class Map>
bool SetupClearTasks(Map* map, const char* nonEmptyLine) {
  // One lock covers both the test and the clearing, so the returned flag describes exactly the
  // tasks that were dropped. Each map is locked by itself; clearing several maps in a row is not
  // one atomic step.
  std::lock_guard<std::recursive_mutex> lock(map->mutex);
  const bool held = !map->tasks.empty();
  if (held && nonEmptyLine != nullptr) ORVI_LOG(VERBOSE) << nonEmptyLine;
  map->tasks.clear();
  return held;
}

}  // namespace

// Brings the engine objects and the frame pool back in line with the stored configurations. It
// fills empty slots, such as those ReleaseEngineObjects leaves, and rebuilds the detector if its
// settings changed. The first failure ends the call; objects rebuilt before it stay in place, so a
// later call continues with what is still missing.
int32_t OrviRecognizer2::UpdateInferenceEngineChanges(uint32_t frameCount) {
  try {
    const HVF::HVFDetectorConfig& applied = m_appliedDetectorConfig;
    // Just these three settings are compared with the ones the running detector was made from. A
    // change to another detector setting does not cause a rebuild by itself.
    const bool same = applied.minFaceSize == m_detectorConfig.minFaceSize &&
                      applied.maxFaceSize == m_detectorConfig.maxFaceSize &&
                      applied.detectOutputOrder == m_detectorConfig.detectOutputOrder;
    if (m_spFaceDetector == nullptr || !same) {
      // The old detector is let go before the new one is made. If the creation fails, the slot
      // stays empty and the next call tries again.
      m_spFaceDetector.reset();
      OrviEngineSetup::PointAtCache(&m_detectorConfig, m_cacheDataDir);
      int32_t result = OndraHelper::kOndraFailed;
      auto detector = std::make_shared<OndraHelper::HVFAsyncFaceDetector>(
          m_spEngine, m_detectorConfig, m_modelDir, static_cast<HVF::FaceDetectorCallback*>(this),
          &result);
      // make_shared yields an object even when the engine refused, so the code written through
      // &result decides, not the pointer.
      if (result != OndraHelper::kOndraCreated) {
        ORVI_LOG(ERROR) << "hrEngine:" << result;
        return OndraUtils::ToFRResult(result);
      }
      ORVI_LOG(VERBOSE) << "FaceDetector with detection model("
                        << m_detectorConfig.faceDetectionModel << ") is recreated.";
      // Recorded after success, so the next comparison is against the settings the detector really
      // runs with.
      m_appliedDetectorConfig = m_detectorConfig;
      m_spFaceDetector = std::move(detector);
    }
    // Recreates one missing extractor from its stored configuration.
    const auto recreate = [this](auto* slot, HVF::HVFFaceAttrConfig* config, auto* callback,
                                 const std::string& line) -> int32_t {
      // A filled slot is kept as it is, even if its configuration was changed since it was made.
      // To apply new extractor settings the slot has to be emptied first.
      if (*slot != nullptr) return FR_OK;
      using Wrapper = typename std::decay_t<decltype(*slot)>::element_type;
      OrviEngineSetup::PointAtCache(config, m_cacheDataDir);
      int32_t result = OndraHelper::kOndraFailed;
      auto object = std::make_shared<Wrapper>(m_spEngine, *config, m_modelDir, callback, &result);
      if (result != OndraHelper::kOndraCreated) {
        ORVI_LOG(ERROR) << "hrEngine:" << result;
        return OndraUtils::ToFRResult(result);
      }
      *slot = std::move(object);
      ORVI_LOG(VERBOSE) << line;
      return FR_OK;
    };
    int32_t result = FR_OK;
    const auto step = [&result](int32_t value) {
      if (result == FR_OK) result = value;
      return result == FR_OK;
    };
    if ((m_features & kFeatureMaskOcclusion) != 0 &&
        !step(recreate(&m_spFaceMaskOcclusionExtractor, &m_maskOcclusionExtractorConfig,
                       static_cast<OndraHelper::HVFFaceMaskOcclusionExtractorCallback*>(this),
                       "Face Mask Occlusion Extractor is recreated."))) {
      return result;
    }
    if ((m_features & kFeaturePose) != 0) {
      if (!step(recreate(&m_spFacePoseExtractor, &m_poseExtractorConfig,
                         static_cast<OndraHelper::HVFFacePoseExtractorCallback*>(this),
                         "Face Pose Extractor is recreated."))) {
        return result;
      }
      // The feature bit covers the plain extractor; whether a masked variant belongs to the set-up
      // is known from the flag that the commit recorded.
      if (m_maskFeaturesEnabled && m_hasMaskPoseExtractor &&
          !step(recreate(&m_spFaceMaskPoseExtractor, &m_maskPoseExtractorConfig,
                         static_cast<OndraHelper::HVFFaceMaskPoseExtractorCallback*>(this),
                         "Masked Face Pose Extractor is recreated."))) {
        return result;
      }
    }
    if ((m_features & kFeatureAttributes) != 0) {
      if (!step(recreate(&m_spFaceAttrExtractor, &m_attrExtractorConfig,
                         static_cast<OndraHelper::HVFFaceAttrExtractorCallback*>(this),
                         "Face Attr Extractor is recreated."))) {
        return result;
      }
      if (m_maskFeaturesEnabled && m_hasMaskAttrExtractor &&
          !step(recreate(&m_spFaceMaskAttrExtractor, &m_maskAttrExtractorConfig,
                         static_cast<OndraHelper::HVFFaceMaskAttrExtractorCallback*>(this),
                         "Masked Face Attr Extractor is recreated."))) {
        return result;
      }
    }
    if (!m_featureSchemes.empty() && (m_features & kFeatureIdentity) != 0) {
      const std::string precision = "), precision mode(" +
                                    std::to_string(m_idExtractorConfig.precisionMode) +
                                    ") is recreated.";
      if (!step(recreate(&m_spFaceIdExtractor, &m_idExtractorConfig,
                         static_cast<OndraHelper::HVFFaceIdAttrExtractorCallback*>(this),
                         "Face Id Extractor with extraction model(" +
                             std::to_string(m_idExtractorConfig.feature_model_id) + precision))) {
        return result;
      }
      // The plain model's scheme is pushed first and the masked-face model's after it, so more
      // than one scheme indicates that the pair was set up.
      if (m_featureSchemes.size() > 1 && (m_features & kFeatureMaskIdentity) != 0 &&
          !step(recreate(
              &m_spFaceMaskIdExtractor, &m_maskIdExtractorConfig,
              static_cast<OndraHelper::HVFFaceMaskIdAttrExtractorCallback*>(this),
              "Face Mask Id Extractor with extraction model(" +
                  std::to_string(m_maskIdExtractorConfig.feature_model_id) + "), precision mode(" +
                  std::to_string(m_maskIdExtractorConfig.precisionMode) + ") is recreated."))) {
        return result;
      }
    }
    // The set-up's frame limit caps the request: with a limit of 8, asking for 20 gives 8.
    frameCount = std::min(frameCount, m_maxFramesInFlight);
    // With a pool in place, pending tasks are dropped even if the pool turns out to be large
    // enough and is kept.
    if (m_frameAllocator) {
      SetupClearTasks(&m_detectTasks, "Detect Task is not empty.");
      SetupClearTasks(&m_maskOcclusionTasks, "Detect Mask Task is not empty.");
      SetupClearTasks(&m_extractTasks, "Extract Task is not empty.");
      SetupClearTasks(&m_idExtractTasks, "Id Extract Task is not empty.");
      SetupClearTasks(&m_poseExtractTasks, "Pose Extract Task is not empty.");
      SetupClearTasks(&m_attrExtractTasks, "Attr Extract Task is not empty.");
      SetupClearTasks(&m_maskPoseExtractTasks, nullptr);
      SetupClearTasks(&m_maskIdExtractTasks, "Mask Id Extract Task is not empty.");
      SetupClearTasks(&m_maskAttrExtractTasks, "Mask Attr Extract Task is not empty.");
      FR_VideoFrameAllocatorStatus status{};
      status.size = sizeof(status);
      const int32_t statusResult = m_frameAllocator->GetStatus(&status);
      if (statusResult < 0) return statusResult;
      // The pool grows but is not shrunk: one of 10 frames serves a request for 8 unchanged.
      if (status.maxNumOfFrames >= frameCount) return FR_OK;
      // The old pool's reference is given up before the new pool is requested. If that request
      // fails, the object has no pool and the next call goes straight to creating one.
      m_frameAllocator = nullptr;
    }
    NVCUDALib cuda;
    IOrviVideoFrameAllocator* allocator = nullptr;
    const int32_t created = OrviEngineSupport::CreateFrameAllocator(
        m_spEngine, m_frameMemoryKind, cuda, m_config.gpuId, m_detectorConfig.frameWidth,
        m_detectorConfig.frameHeight, frameCount, &allocator);
    // Closed before the result is looked at, so the failure path closes it too.
    cuda.Close();
    if (created != FR_OK) return created;
    ORVI_LOG(VERBOSE) << "FrameAllocator with " << frameCount << " frames is recreated.";
    m_frameAllocator = allocator;
    // The member has taken its own reference; this gives back the one received from the creation.
    // Without it the pool would never be freed.
    allocator->Release();
    return FR_OK;
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
}

// Empties the slots named by the kObject bits. The handles are collected under the lock and
// destroyed after it is released, so a destructor that waits for a callback needing
// m_extractStateMutex cannot deadlock with this call.
void OrviRecognizer2::ReleaseEngineObjects(uint32_t objects) {
  RetiredEngineObjects released;
  {
    std::lock_guard<std::recursive_mutex> lock(m_extractStateMutex);
    const auto take = [&](uint32_t bit, auto* slot) {
      if ((objects & bit) != 0) released.Take(slot);
    };
    take(kObjectDetector, &m_spFaceDetector);
    take(kObjectTracker, &m_spFaceTracker);
    take(kObjectMaskOcclusion, &m_spFaceMaskOcclusionExtractor);
    take(kObjectMaskId, &m_spFaceMaskIdExtractor);
    take(kObjectId, &m_spFaceIdExtractor);
    take(kObjectPose, &m_spFacePoseExtractor);
    take(kObjectMaskPose, &m_spFaceMaskPoseExtractor);
    take(kObjectAttr, &m_spFaceAttrExtractor);
    take(kObjectMaskAttr, &m_spFaceMaskAttrExtractor);
  }
  released.Destroy();
}

// Clears every task map and returns the kObject bits of those that still held tasks. Pending
// detection and pose work, for example, gives kObjectDetector | kObjectPose.
uint32_t OrviRecognizer2::DropPendingTasks() {
  uint32_t holding = 0;
  const auto drop = [&holding](auto* map, uint32_t object) {
    if (SetupClearTasks(map, nullptr)) holding |= object;
  };
  drop(&m_detectTasks, kObjectDetector);
  drop(&m_maskOcclusionTasks, kObjectMaskOcclusion);
  drop(&m_maskIdExtractTasks, kObjectMaskId);
  // These tasks are cleared too, but with bit 0 they leave no trace in the result.
  drop(&m_extractTasks, 0);
  drop(&m_idExtractTasks, kObjectId);
  drop(&m_poseExtractTasks, kObjectPose);
  drop(&m_attrExtractTasks, kObjectAttr);
  drop(&m_maskPoseExtractTasks, kObjectMaskPose);
  drop(&m_maskAttrExtractTasks, kObjectMaskAttr);
  return holding;
}

// Tears down in dependency order: the objects built on the engine go before the engine itself.
// Tasks are dropped after the objects, so an entry added while an object shuts down is cleared as
// well. m_spEngineLib is not reset here, which lets a later attempt take it over.
void OrviRecognizer2::FinalizeInferenceEngine() {
  ReleaseEngineObjects(kAllObjects);
  DropPendingTasks();
  m_frameAllocator = nullptr;
  m_spEngine.reset();
  m_featureSchemes.clear();
  m_featureType = 0;
  m_featureSubType = 0;
}
