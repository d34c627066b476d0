// Engine set-up of the camera recognizer: target groups of the preference tried in turn, the CPU
// last, one attempt each (OrviCameraRecognizerEngineAttempt.h); the plan of an attempt, its
// detector and extractor configurations and the commit of what it made; and the release of the
// engine objects.
#include <algorithm>
#include <new>
#include <vector>

#include "FaceUtils.h"
#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviCameraRecognizerEngineAttempt.h"
#include "OrviCameraRecognizerEngineView.h"
#include "OrviSDK/FR_Result.h"

namespace {

// Where this recognizer's preference bits put the detector and the extractors.
constexpr OrviEngineSupport::PreferenceLayout kCameraLayout{0x8, 0x10, 0x4, 0x4};

// A level counts as having a masked-face model when its mapping is nonzero.
// CreateMaskFeatureExtractor and CreateAdvancedExtractors apply the same zero test to the level
// they end up with, so the plan and the creation must keep agreeing on it.
bool CameraHasMaskModel(int32_t level) {
  return OndraUtils::ToHVFMaskExtractionModelSpeedLevel(level) != 0;
}

}  // namespace

// Runs the stages strictly in order, each only while the result is still FR_OK. The plan stages
// fill the configurations, the checks and worker stages use them, and the commit comes after the
// last step that can return an error. Apart from the library handle and the model directory, which
// LoadEngine and PrepareDirectories change on the recognizer itself, the stages shown here leave
// it alone until that commit.
int32_t OrviCameraRecognizer::EngineAttempt::Run() {
  ORVI_LOG(INFO) << "config's preference=" << config_.preference << ","
                 << "target preference=" << target_ << ","
                 << "detectionModelSpeedLevel=" << config_.detectionModelSpeedLevel << ","
                 << "maxDetectionThreads=" << config_.maxDetectionThreads << ","
                 << "extractionModelSpeedLevel=" << config_.extractionModelSpeedLevel << ","
                 << "maxExtractionThreads=" << config_.maxExtractionThreads << ","
                 << "gpuId=" << config_.gpuId << ","
                 << "minFaceWidth=" << config_.minFaceWidth << ","
                 << "detectOutputOrder=" << config_.detectOutputOrder << ","
                 << "preferredDetectionBatchSize=" << config_.preferredDetectionBatchSize << ","
                 << "preferredExtractionBatchSize=" << config_.preferredExtractionBatchSize << ","
                 << "maxFrameWH=" << config_.maxFrameWidth << "x" << config_.maxFrameHeight << ","
                 << "minFaceWidthRatio=" << config_.minFaceWidthRatio;
  // The structure must be at least as large as the one compiled in here; a larger size passes.
  if (config_.size < sizeof(FR_CameraRecognizerConfig)) return FR_INCONSISTENT_VERSION;
  // The attempt works on its own copy of the hardware flags; CommitCommon writes it back, so a
  // failed attempt does not alter the recognizer's flags.
  hardware_ = r_.m_hardwareFlags;
  int32_t result = LoadEngine();
  if (result == FR_OK) result = PrepareDirectories();
  if (result == FR_OK) {
    BuildDetectorConfig();
    result = ComputeExtraction();
  }
  // Extractor configurations are built even without identity extraction, because the pose,
  // attribute and mask slots do not depend on it.
  if (result == FR_OK) {
    BuildExtractorConfigs();
    result = CheckTarget();
  }
  // gpuAccepted_ starts out false and no earlier stage of the plan sets it, so this step depends
  // on what CheckTarget decided and cannot move ahead of it.
  if (result == FR_OK && gpuAccepted_) result = BuildAccelerated();
  if (result == FR_OK) result = CreateWorkers();
  if (result == FR_OK) result = CreateAllocator();
  if (result != FR_OK) return result;
  // Both commits finish with CommitCommon. They differ in whether the identity and quality members
  // are taken from the attempt or emptied.
  if (extraction_) {
    Commit();
  } else {
    CommitDetectionOnly();
  }
  return FR_OK;
}

int32_t OrviCameraRecognizer::EngineAttempt::LoadEngine() {
  // The move leaves the recognizer without a library until CommitCommon hands it back. If the
  // attempt fails, its reference goes with it, and the next attempt finds null here and constructs
  // a new library object.
  lib_ = std::move(r_.m_spEngineLib);
  if (lib_ == nullptr) lib_ = std::make_shared<HVOndraLib>(r_.m_appBundlePath);
  engine_ = std::make_shared<HVOndra>(lib_);
  // The wrapper object exists even when the engine could not be made, so success is judged by the
  // engine pointer inside it.
  if (engine_->engine != nullptr) return FR_OK;
  ORVI_LOG(ERROR) << "create Ondra library is failed!!";
  return FR_FAIL;
}

int32_t OrviCameraRecognizer::EngineAttempt::PrepareDirectories() {
  // Written straight to the recognizer rather than held for the commit, because Probe,
  // CreationFailure and the extractor constructors read the directory from there during the
  // attempt.
  r_.m_modelDir = OrviEngineSetup::ModelDir(r_.m_appBundlePath);
  // Whatever code the level lookup fails with, the caller gets FR_INVALID_ARGUMENT.
  if (OrviEngineSetup::DetectionLevels(config_.detectionModelSpeedLevel, &detectionLevels_) !=
      FR_OK) {
    return FR_INVALID_ARGUMENT;
  }
  if (!OrviEngineSupport::MakeCacheDataDir(r_.m_appDataPath, &cacheDir_)) return FR_FAIL;
  return FR_OK;
}

void OrviCameraRecognizer::EngineAttempt::BuildDetectorConfig() {
  // Starting from the recognizer's stored configuration keeps each field that is not assigned
  // below, including the thread count when maxDetectionThreads is 0 or negative.
  detector_ = r_.m_detectorConfig;
  detector_.inferenceEngine =
      static_cast<HVF::HVF_INFERENCE_ENGINE>(GetDetectorEngineSupport(target_));
  detector_.targetDevice = static_cast<HVF::TargetDevice>(GetDetectorDeviceSupport(target_));
  detector_.gpuId = static_cast<uint8_t>(config_.gpuId);
  // The configuration refers to the text of cacheDir_ from here on, so that string must stay
  // unchanged until the commit clears the reference.
  OrviEngineSetup::PointAtCache(&detector_, cacheDir_);
  if (config_.maxDetectionThreads > 0) detector_.threadCount = config_.maxDetectionThreads;
  detector_.batchSize = config_.preferredDetectionBatchSize;
  detector_.detectOutputOrder = static_cast<HVF::HVF_DETECT_OUTPUT_ORDER>(
      OndraUtils::ToHVFDetectOutputOrder(config_.detectOutputOrder));
  // Detection level 3 ignores the configured frame size and minimum face settings: it is fixed at
  // 1920 x 1080 with a minimum face of 18.
  if (config_.detectionModelSpeedLevel == 3) {
    detector_.frameWidth = kDefaultWidth;
    detector_.frameHeight = kDefaultHeight;
    detector_.minFaceSize = kFastMinFace;
    return;
  }
  // Each side falls back on its own: a configured 0 x 720 becomes 1920 x 720. The minimum face
  // size is worked out from the resulting width, so it has to come after this.
  detector_.frameWidth = Side(config_.maxFrameWidth, kDefaultWidth);
  detector_.frameHeight = Side(config_.maxFrameHeight, kDefaultHeight);
  detector_.minFaceSize = OrviEngineSetup::MinFaceSize(config_.minFaceWidthRatio,
                                                       config_.minFaceWidth, detector_.frameWidth);
}

// Settles three things the later stages rely on: whether identity extraction is wanted, the
// candidate levels to try for the basic and advanced models, and whether masked-face workers are
// needed.
int32_t OrviCameraRecognizer::EngineAttempt::ComputeExtraction() {
  masked_ = (config_.preference & kMaskedModels) != 0;
  extraction_ = config_.extractionModelSpeedLevel != -1;
  // Level -1 turns identity extraction off. Both level lists then stay empty, and masked_ reflects
  // the preference bit 0x40 alone.
  if (!extraction_) return FR_OK;
  int32_t result =
      OrviEngineSetup::ExtractionLevels(config_.extractionModelSpeedLevel, &extractionLevels_);
  // An advanced level of 0 means no advanced model, whereas a basic level of 0 is still handed to
  // ExtractionLevels to obtain candidates.
  if (result == FR_OK && config_.advancedExtractionModelSpeedLevel != 0) {
    result = OrviEngineSetup::ExtractionLevels(config_.advancedExtractionModelSpeedLevel,
                                               &advancedLevels_);
  }
  if (result != FR_OK) return result;
  // Only the first candidate of each list is checked against the VPU. The advanced list may be
  // empty here, which is why emptiness is tested before front().
  if ((target_ & kCameraLayout.extractorVpu) != 0) {
    for (const auto* levels : {&extractionLevels_, &advancedLevels_}) {
      if (!levels->empty() && !FaceUtils::GetVPUSupportCapability(levels->front())) {
        return FR_INFERENCE_ENGINE_NOT_SUPPORT;
      }
    }
  }
  // The preference bit can only be joined by further reasons, never cleared. For basic level 0 the
  // first candidate is consulted too, since the configured number does not name the level that
  // will be tried.
  masked_ = masked_ || CameraHasMaskModel(config_.extractionModelSpeedLevel) ||
            CameraHasMaskModel(config_.advancedExtractionModelSpeedLevel) ||
            (config_.extractionModelSpeedLevel == 0 && CameraHasMaskModel(extractionLevels_[0]));
  return FR_OK;
}

// Common part of the extractor configurations. The engine type is a parameter because identity and
// other models may need different engines, while the device always follows the full target. A
// thread count of 0 or less leaves the default in place.
HVF::HVFFaceAttrConfig OrviCameraRecognizer::EngineAttempt::ExtractorConfig(int32_t engineType,
                                                                           int32_t threads,
                                                                           uint32_t batch) {
  HVF::HVFFaceAttrConfig config = OrviEngineSupport::DefaultAttrConfig();
  config.inferenceEngine = static_cast<HVF::HVF_INFERENCE_ENGINE>(engineType);
  config.targetDevice = static_cast<HVF::TargetDevice>(GetExtractorDeviceSupport(target_));
  config.gpuId = static_cast<uint8_t>(config_.gpuId);
  OrviEngineSetup::PointAtCache(&config, cacheDir_);
  if (threads > 0) config.threadCount = threads;
  config.batchSize = batch;
  return config;
}

void OrviCameraRecognizer::EngineAttempt::BuildExtractorConfigs() {
  // Filling every slot first gives unused ones a defined default. The two mask identity slots stay
  // that way here; they are overwritten later, once the level that really worked is known.
  extractors_.fill(OrviEngineSupport::DefaultAttrConfig());
  const int32_t engine = GetExtractorEngineSupport(target_);
  // Pose, attribute and mask workers cannot use the engines reserved for identity models, so those
  // bits are removed before their engine is looked up. A target of 0x1008 gives them the engine
  // for 0x8, while the identity slots keep the one for 0x1008.
  const int32_t plain = GetExtractorEngineSupport(target_ & ~kIdentityOnlyBits);
  const uint32_t batch = config_.preferredExtractionBatchSize;
  const int32_t threads = config_.maxExtractionThreads;
  extractors_[kFeatureConfig] = ExtractorConfig(engine, threads, batch);
  // The list is empty when extraction is off. The model set here is the first candidate;
  // CreateFeatureExtractor replaces the slot with the one it managed to create.
  if (!extractionLevels_.empty()) {
    extractors_[kFeatureConfig].feature_model_id =
        OndraUtils::ToHVFExtractionModelSpeedLevel(extractionLevels_.front());
  }
  if (config_.advancedExtractionModelSpeedLevel != 0) {
    // The advanced model has a thread limit of its own but shares the basic batch size.
    extractors_[kAdvancedConfig] =
        ExtractorConfig(engine, config_.maxAdvancedExtractionThreads, batch);
    if (!advancedLevels_.empty()) {
      extractors_[kAdvancedConfig].feature_model_id =
          OndraUtils::ToHVFExtractionModelSpeedLevel(advancedLevels_.front());
    }
  }
  extractors_[kPoseConfig] = ExtractorConfig(plain, threads, batch);
  extractors_[kAttrConfig] = ExtractorConfig(plain, threads, batch);
  if (masked_) {
    extractors_[kMaskPoseConfig] = ExtractorConfig(plain, threads, batch);
    extractors_[kMaskPoseConfig].use_masked_pose = true;
    // Occlusion takes its threads and batch size from the detection settings, unlike the other
    // mask workers.
    extractors_[kMaskOcclusionConfig] = ExtractorConfig(
        plain, config_.maxDetectionThreads, config_.preferredDetectionBatchSize);
    extractors_[kMaskAttrConfig] = ExtractorConfig(plain, threads, batch);
    extractors_[kMaskAttrConfig].use_masked_models = true;
  }
  qualityExtractor_ = ExtractorConfig(engine, threads, batch);
  qualityVerifier_ = HVF::HVFFaceQualityConfig{};
  // Only the HVFConfig base part is copied, so the verifier shares engine, device and cache
  // settings with the extractors while its own fields keep their initial values. Passing 0 threads
  // keeps the default count.
  static_cast<HVF::HVFConfig&>(qualityVerifier_) =
      static_cast<const HVF::HVFConfig&>(ExtractorConfig(engine, 0, batch));
  qualityVerifier_.frame_width = Side(config_.maxFrameWidth, kDefaultWidth);
  qualityVerifier_.frame_height = Side(config_.maxFrameHeight, kDefaultHeight);
  // Colour and lighting are checked by the fast path; the quality score is not asked for.
  qualityVerifier_.fast_blur_mode = true;
  qualityVerifier_.enable_occlusion = true;
  qualityVerifier_.enable_eye = true;
  qualityVerifier_.enable_angle = true;
  qualityVerifier_.enable_quality_level = false;
  qualityVerifier_.enable_blur = true;
  qualityVerifier_.enable_gray = true;
  qualityVerifier_.enable_face_size = true;
  qualityVerifier_.enable_exposure = true;
}

// Hands over what both kinds of commit share. The objects are moved, so any test on one of them
// must come before its move; that is why m_useFaceTracker is set before trackerObject_ is given
// away.
void OrviCameraRecognizer::EngineAttempt::CommitCommon() {
  // The cache folder string dies with the attempt; the stored configurations must not point at it.
  detector_.reserved = 0;
  r_.m_detectorConfig = detector_;
  r_.m_fastDetection = config_.detectionModelSpeedLevel == 3;
  r_.m_frameMemoryKind = memoryKind_;
  r_.m_frameCount = poolFrames_;
  // A pool that leaves setsGrowthLimit_ false keeps the recognizer's previous limit.
  if (setsGrowthLimit_) r_.m_maxFrameCount = poolGrowthLimit_;
  r_.m_frameAllocator = allocator_;
  r_.m_hardwareFlags = hardware_;
  // Without an accepted VPU the count and device of an earlier set-up remain.
  if (vpuAccepted_) {
    r_.m_vpuCount = vpuCount_;
    r_.m_vpuTargetDevice = vpuDevice_;
  }
  // The commit can switch the GPU off but never on: an accepted GPU leaves the flag as it was.
  if (!gpuAccepted_) r_.m_gpuEnabled = false;
  r_.m_useFaceTracker = trackerObject_ != nullptr;
  if (trackerObject_ != nullptr) {
    tracker_.detector.reserved = 0;
    tracker_.matcher.reserved = 0;
    r_.m_trackerConfig = tracker_;
  }
  r_.m_spFaceDetector = std::move(detectorObject_);
  r_.m_spFaceTracker = std::move(trackerObject_);
  r_.m_spFacePoseExtractor = std::move(poseObject_);
  r_.m_spFaceMaskPoseExtractor = std::move(maskPoseObject_);
  r_.m_spFaceMaskOcclusionExtractor = std::move(maskOcclusionObject_);
  r_.m_spFaceAttrExtractor = std::move(attrObject_);
  r_.m_spFaceMaskAttrExtractor = std::move(maskAttrObject_);
  r_.m_imageExtractRenderers = std::move(imageRenderers_);
  r_.m_faceImageExtractRenderers = std::move(faceImageRenderers_);
  r_.m_gpuId = static_cast<uint32_t>(config_.gpuId);
  r_.m_adaptiveTriggerSize = (config_.preference & kAsyncDetectorToo) != 0;
  // Engine and library go last, returning the library that LoadEngine took and making it available
  // to a later set-up.
  r_.m_spEngine = std::move(engine_);
  r_.m_spEngineLib = std::move(lib_);
}

void OrviCameraRecognizer::EngineAttempt::Commit() {
  // The extractor slots point at the same cache string as the detector, so their pointers are
  // cleared before the array is copied.
  for (HVF::HVFFaceAttrConfig& config : extractors_) config.reserved = 0;
  r_.m_extractorConfigs = extractors_;
  r_.m_featureSchemes = std::move(schemes_);
  r_.m_featureType = featureType_;
  r_.m_featureSubType = featureSubType_;
  r_.m_advancedFeatureSchemes = std::move(advancedSchemes_);
  r_.m_advancedFeatureType = advancedType_;
  r_.m_advancedFeatureSubType = advancedSubType_;
  r_.m_features = features_;
  // The four flags must be read before the moves below, because a moved-from shared pointer is
  // null and would make each of them false.
  r_.m_hasMaskIdExtractor = maskFeatureObject_ != nullptr;
  r_.m_hasAdvancedMaskIdExtractor = advancedMaskObject_ != nullptr;
  r_.m_hasQualityExtractor = qualityObject_ != nullptr;
  r_.m_hasMaskQualityExtractor = maskQualityObject_ != nullptr;
  r_.m_spFaceIdExtractor = std::move(featureObject_);
  r_.m_spAdvancedFaceIdExtractor = std::move(advancedObject_);
  r_.m_spFaceMaskIdExtractor = std::move(maskFeatureObject_);
  r_.m_spAdvancedFaceMaskIdExtractor = std::move(advancedMaskObject_);
  r_.m_spQualityVerifier = std::move(verifierObject_);
  r_.m_spQualityExtractor = std::move(qualityObject_);
  r_.m_spMaskQualityExtractor = std::move(maskQualityObject_);
  r_.m_qualityCheckRenderers = std::move(qualityRenderers_);
  CommitCommon();
}

// Empties everything concerning identity and quality, so that nothing of an earlier set-up with
// extraction survives next to the new detector.
void OrviCameraRecognizer::EngineAttempt::CommitDetectionOnly() {
  r_.m_featureSchemes.clear();
  r_.m_advancedFeatureSchemes.clear();
  r_.m_featureType = r_.m_featureSubType = 0;
  r_.m_advancedFeatureType = r_.m_advancedFeatureSubType = 0;
  r_.m_extractorConfigs.fill(OrviEngineSupport::DefaultAttrConfig());
  r_.m_spFaceIdExtractor.reset();
  r_.m_spAdvancedFaceIdExtractor.reset();
  r_.m_spFaceMaskIdExtractor.reset();
  r_.m_spAdvancedFaceMaskIdExtractor.reset();
  r_.m_spQualityVerifier.reset();
  r_.m_spQualityExtractor.reset();
  r_.m_spMaskQualityExtractor.reset();
  // Detection alone never checks quality.
  r_.m_qualityCheckRenderers.clear();
  // The detection bit is added here because CreateFeatureExtractor, which otherwise sets it, does
  // so only after making an identity extractor.
  r_.m_features = features_ | kFeatureDetection;
  r_.m_hasMaskIdExtractor = r_.m_hasAdvancedMaskIdExtractor = false;
  r_.m_hasQualityExtractor = r_.m_hasMaskQualityExtractor = false;
  CommitCommon();
}

// One attempt for one target. The attempt is destroyed on every way out, also when memory runs
// out, which releases whatever it had not committed; exceptions other than bad_alloc pass on to
// the caller.
int32_t OrviCameraRecognizer::InitializeInferenceEngine(const FR_CameraRecognizerConfig& config,
                                                        int32_t target) {
  try {
    EngineAttempt attempt(this, config, target);
    return attempt.Run();
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
}

int32_t OrviCameraRecognizer::InitializeInferenceEngine(const FR_CameraRecognizerConfig& config) {
  // The configuration stays the same for every group; only the target bits differ between
  // attempts.
  const int32_t result = OrviEngineSetup::RunPreference(
      config.preference, OrviEngineSupport::PreferenceGroups(kCameraLayout),
      [&](int32_t target) { return InitializeInferenceEngine(config, target); });
  // The caller's threads see the set-up (or what a failed one left) as one whole.
  PublishEngineView();
  return result;
}

// These four lookups pass the same layout, so detector and extractor bits are read alike wherever
// the recognizer asks for an engine or a device.
int32_t OrviCameraRecognizer::GetDetectorEngineSupport(int32_t bits) {
  return OrviEngineSupport::DetectorEngine(bits, kCameraLayout);
}

int32_t OrviCameraRecognizer::GetExtractorEngineSupport(int32_t bits) {
  return OrviEngineSupport::ExtractorEngine(bits, kCameraLayout);
}

int32_t OrviCameraRecognizer::GetDetectorDeviceSupport(int32_t bits) {
  return OrviEngineSupport::DetectorDevice(bits, kCameraLayout);
}

int32_t OrviCameraRecognizer::GetExtractorDeviceSupport(int32_t bits) {
  return OrviEngineSupport::ExtractorDevice(bits, kCameraLayout);
}

// One object after the other, in the order in which the stages hand each other work, so that a
// callback still running finds the later stages it feeds until their own turn comes.
void OrviCameraRecognizer::ReleaseEngineObjects() {
  ReleaseEngineObject(&m_spFaceMaskOcclusionExtractor);
  ReleaseEngineObject(&m_spAdvancedFaceMaskIdExtractor);
  ReleaseEngineObject(&m_spFaceMaskIdExtractor);
  ReleaseEngineObject(&m_spFacePoseExtractor);
  ReleaseEngineObject(&m_spFaceAttrExtractor);
  ReleaseEngineObject(&m_spFaceDetector);
  ReleaseEngineObject(&m_spAdvancedFaceIdExtractor);
  ReleaseEngineObject(&m_spFaceIdExtractor);
  ReleaseEngineObject(&m_spFaceTracker);
  // Nothing may go on reading the tracker's settings once it is gone.
  m_useFaceTracker = false;
  ReleaseEngineObject(&m_spFaceMaskPoseExtractor);
  ReleaseEngineObject(&m_spFaceMaskAttrExtractor);
  ReleaseEngineObject(&m_imageExtractRenderers);
  ReleaseEngineObject(&m_faceImageExtractRenderers);
  ReleaseEngineObject(&m_spQualityVerifier);
  ReleaseEngineObject(&m_spQualityExtractor);
  ReleaseEngineObject(&m_spMaskQualityExtractor);
  ReleaseEngineObject(&m_qualityCheckRenderers);
}

// Returns a shared pointer copied under the lock, so the renderer stays alive for the caller even
// if the list is cleared right afterwards. An index past the end, or an empty list, gives null.
std::shared_ptr<OndraHelper::HVFFrameRenderer> OrviCameraRecognizer::EngineRenderer(
    const RendererList& list, uint64_t index) const {
  std::lock_guard<std::recursive_mutex> lock(m_engineObjectsMutex);
  return index < list.size() ? list[index] : nullptr;
}

// The answer holds only while the lock does; the list may be emptied before the caller acts on it,
// so the null result of EngineRenderer still has to be handled.
bool OrviCameraRecognizer::HasEngineRenderers(const RendererList& list) const {
  std::lock_guard<std::recursive_mutex> lock(m_engineObjectsMutex);
  return !list.empty();
}

// Also the recognizer thread's own release after an engine error, while the caller's threads may
// read: they read the view, which is swapped (under m_engineObjectsMutex) once the members below
// are settled, never the members themselves.
void OrviCameraRecognizer::FinalizeInferenceEngine() {
  // The workers go first, since their callbacks may still use the allocator, the schemes and the
  // pending tasks cleared below.
  ReleaseEngineObjects();
  ClearPendingTasks();
  m_frameAllocator = nullptr;
  m_featureSchemes.clear();
  m_advancedFeatureSchemes.clear();
  m_featureType = m_featureSubType = 0;
  m_advancedFeatureType = m_advancedFeatureSubType = 0;
  m_hasMaskIdExtractor = m_hasAdvancedMaskIdExtractor = false;
  m_hasQualityExtractor = m_hasMaskQualityExtractor = false;
  m_frameMemoryKind = 0;
  m_features = 0;
  // The engine is dropped after the objects created with it. m_spEngineLib is deliberately not
  // reset here, so the next LoadEngine can take it over instead of loading again.
  m_spEngine.reset();
  PublishEngineView();
}
