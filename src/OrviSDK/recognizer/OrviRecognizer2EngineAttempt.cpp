// The plan of one engine set-up attempt of the image face recognizer: the engine, the folders,
// the configurations of the detector and the extractors and what is wanted of them, and the
// commit of what the attempt made.
#include "OrviRecognizer2EngineAttempt.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "FaceUtils.h"
#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviPropertyValue.h"
#include "OrviSDK/FR_Result.h"

namespace {

// The largest detection and extraction level, which this recognizer alone accepts.
constexpr int32_t kAttemptFullLevel = 999;

// Zero means not configured. With the limits used below, 0 gives 1280, 1920 stays 1920 and 8000 is
// cut to 4096.
uint32_t AttemptFrameSide(uint32_t configured, uint32_t fallback, uint32_t largest) {
  if (configured == 0) return fallback;
  return std::min(configured, largest);
}

// A level without a masked-face model maps to 0. Also used as the predicate over all candidate
// levels.
bool AttemptHasMaskModel(int32_t level) {
  return OndraUtils::ToHVFMaskExtractionModelSpeedLevel(level) != 0;
}

}  // namespace

// The engine library and the model folder are both derived from this one path.
std::string OrviRecognizer2::EngineAttempt::BundlePath() const {
  return OrviPropertyValue::OrEmpty(config_.appBundlePath);
}

// Runs the steps as a chain in which each one needs the success of those before it. The order
// matters: the candidate levels must exist before the configurations that use their first entry,
// the detector's configuration before the mask occlusion extractor's copy of it, and all
// configurations before the objects. Commit comes last, when nothing is left to create.
int32_t OrviRecognizer2::EngineAttempt::Run() {
  ORVI_LOG(INFO) << "config's preference=" << config_.preference << ","
                 << "target preference=" << group_ << ","
                 << "detectionModelSpeedLevel=" << config_.detectionModelSpeedLevel << ","
                 << "maxDetectionThreads=" << config_.maxDetectionThreads << ","
                 << "extractionModelSpeedLevel=" << config_.extractionModelSpeedLevel << ","
                 << "maxExtractionThreads=" << config_.maxExtractionThreads << ","
                 << "mode=" << config_.mode << ","
                 << "gpuId=" << static_cast<uint32_t>(config_.gpuId) << ","
                 << "minFaceWidth=" << config_.minFaceWidth << ","
                 << "detectOutputOrder=" << config_.detectOutputOrder << ","
                 << "preferredDetectionBatchSize=" << config_.preferredDetectionBatchSize << ","
                 << "preferredExtractionBatchSize=" << config_.preferredExtractionBatchSize << ","
                 << "maxFrameWH=" << config_.maxFrameWidth << "x" << config_.maxFrameHeight << ","
                 << "minFaceWidthRatio=" << config_.minFaceWidthRatio << ","
                 << "featurePreference=" << config_.featurePreference;
  if (config_.size < sizeof(FR_RecognizerConfig)) return FR_INCONSISTENT_VERSION;
  // A preference of 0 asks for everything: 0x7fffffff has the identity (0x2), pose (0x4),
  // attribute (0x8) and mask (0x10) bits set. The level and initOption can still switch parts off.
  featureMask_ = config_.featurePreference != 0 ? config_.featurePreference : 0x7fffffff;
  int32_t result = LoadEngine();
  if (result == FR_OK) result = PrepareDirectories();
  if (result == FR_OK) result = BuildDetectorConfig();
  if (result == FR_OK) result = ComputeExtraction();
  if (result == FR_OK) {
    BuildExtractorConfigs();
    framesInFlight_ = kDefaultFrames;
    // Both batch sizes must be given for their sum to count: 4 and 6 allow 10 frames, while 4 and
    // 0 fall back to 8.
    if (config_.preferredDetectionBatchSize != 0 && config_.preferredExtractionBatchSize != 0) {
      framesInFlight_ = config_.preferredDetectionBatchSize + config_.preferredExtractionBatchSize;
    }
    result = ProbeHardware();
  }
  // Skipped unless the probe step set gpuProbed_.
  if (result == FR_OK && gpuProbed_) result = BuildNvEngines();
  if (result == FR_OK) result = CreateObjects();
  if (result == FR_OK) {
    NVCUDALib cuda;
    result = OrviEngineSupport::CreateFrameAllocator(
        engine_, memoryKind_, cuda, config_.gpuId, detector_.frameWidth, detector_.frameHeight,
        framesInFlight_, allocator_.put());
    cuda.Close();
  }
  if (result == FR_OK) result = Commit();
  return result;
}

int32_t OrviRecognizer2::EngineAttempt::LoadEngine() {
  lib_ = std::move(r_.m_spEngineLib);
  if (lib_ == nullptr) lib_ = std::make_shared<HVOndraLib>(BundlePath());
  engine_ = std::make_shared<HVOndra>(lib_);
  // The wrapper exists even if no engine could be obtained, so its engine pointer is what tells
  // success.
  return engine_->engine != nullptr ? FR_OK : FR_FAIL;
}

// Finds the model folder, the detection levels to try and the cache folder. Level 999 becomes the
// single candidate without passing through DetectionLevels; a level that DetectionLevels refuses
// ends the attempt as an invalid argument.
int32_t OrviRecognizer2::EngineAttempt::PrepareDirectories() {
  modelDir_ = OrviEngineSetup::ModelDir(BundlePath());
  const int32_t level = config_.detectionModelSpeedLevel;
  if (level == kAttemptFullLevel) {
    detectionLevels_ = {level};
  } else if (OrviEngineSetup::DetectionLevels(level, &detectionLevels_) != FR_OK) {
    return FR_INVALID_ARGUMENT;
  }
  // Level 3 makes BuildDetectorConfig ignore the configured frame and face sizes and use fixed
  // ones.
  fastDetection_ = level == 3;
  const std::string dataPath = OrviPropertyValue::OrEmpty(config_.appDataPath);
  if (!OrviEngineSupport::MakeCacheDataDir(dataPath, &cacheDataDir_)) return FR_FAIL;
  return FR_OK;
}

// Fills detector_ from the config and the group. It needs detectionLevels_ to hold at least one
// entry. The model set here is that of the first level and is provisional: CreateDetector replaces
// it with the model of the level that worked.
int32_t OrviRecognizer2::EngineAttempt::BuildDetectorConfig() {
  detector_ = HVF::HVFDetectorConfig{};
  detector_.inferenceEngine =
      static_cast<HVF::HVF_INFERENCE_ENGINE>(r_.GetDetectorEngineSupport(group_));
  // Zero or a negative count leaves the structure's own default in place.
  if (config_.maxDetectionThreads > 0) detector_.threadCount = config_.maxDetectionThreads;
  detector_.gpuId = config_.gpuId;
  bool hddl = false;
  detector_.targetDevice =
      static_cast<HVF::TargetDevice>(r_.GetDetectorDeviceSupport(group_, &hddl));
  OrviEngineSetup::PointAtCache(&detector_, cacheDataDir_);
  detector_.batchSize = config_.preferredDetectionBatchSize;
  detector_.faceDetectionModel = static_cast<HVF::HVF_FACE_DETECTION_MODEL>(
      OndraUtils::ToHVFDetectionModelSpeedLevel(detectionLevels_.front()));
  detector_.landmarkModel = 3;
  // Fast detection uses a 1280 x 1280 frame whatever the config says.
  detector_.frameWidth = fastDetection_ ? kDefaultFrameSide
                                        : AttemptFrameSide(config_.maxFrameWidth,
                                                           kDefaultFrameSide, kMaxFrameSide);
  detector_.frameHeight = fastDetection_ ? kDefaultFrameSide
                                         : AttemptFrameSide(config_.maxFrameHeight,
                                                            kDefaultFrameSide, kMaxFrameSide);
  // Fast detection fixes the smallest face at 12. Otherwise the size is worked out from the ratio,
  // the configured width and the frame width, so frameWidth must be set before this line.
  detector_.minFaceSize =
      fastDetection_ ? kFastMinFace
                     : OrviEngineSetup::MinFaceSize(config_.minFaceWidthRatio,
                                                    config_.minFaceWidth, detector_.frameWidth);
  // Follows the frame width but never drops below 1280: a width of 640 gives 1280, a width of 1920
  // gives 1920.
  detector_.maxFaceSize = std::max(detector_.frameWidth, kDefaultFrameSide);
  detector_.detectOutputOrder = static_cast<HVF::HVF_DETECT_OUTPUT_ORDER>(
      OndraUtils::ToHVFDetectOutputOrder(config_.detectOutputOrder));
  return FR_OK;
}

// Decides which extractors the attempt makes, without making any. Options in initOption_ can both
// add to and take away from what the feature mask asks for.
int32_t OrviRecognizer2::EngineAttempt::ComputeExtraction() {
  // Features need all three: their mask bit, a level other than -1 and no kInitNoFeatures. If one
  // is lacking, extractionLevels_ stays empty, which later steps rely on.
  featureWanted_ = (featureMask_ & 0x2) != 0 && config_.extractionModelSpeedLevel != -1 &&
                   (initOption_ & kInitNoFeatures) == 0;
  if (featureWanted_) {
    const int32_t level = config_.extractionModelSpeedLevel;
    if (level == kAttemptFullLevel) {
      extractionLevels_ = {level};
    } else {
      const int32_t result = OrviEngineSetup::ExtractionLevels(level, &extractionLevels_);
      if (result != FR_OK) return result;
    }
    // Looks at the first candidate level alone. CreateMaskFeatureExtractor checks again with the
    // level that was really used.
    maskFeatureWanted_ = AttemptHasMaskModel(extractionLevels_.front());
    // On the VPU the attempt is refused by its first level, even if a later candidate could run
    // there.
    if ((group_ & 0x40) != 0 && !FaceUtils::GetVPUSupportCapability(extractionLevels_.front())) {
      return FR_INFERENCE_ENGINE_NOT_SUPPORT;
    }
  }
  // The order sets the priority: kInitNoFeatures beats the 0x10 bit, and that bit beats the
  // levels. In the last branch an empty level list gives false.
  if ((initOption_ & kInitNoFeatures) != 0) {
    maskFeaturesEnabled_ = false;
  } else if ((featureMask_ & 0x10) != 0) {
    maskFeaturesEnabled_ = true;
  } else {
    maskFeaturesEnabled_ =
        std::any_of(extractionLevels_.begin(), extractionLevels_.end(), AttemptHasMaskModel);
  }
  const bool masked = maskFeaturesEnabled_ && (initOption_ & kInitNoMaskedPoseAttributes) == 0;
  poseWanted_ = (featureMask_ & 0x4) != 0 || (initOption_ & kInitPose) != 0;
  // The masked variant is an addition to the plain pose extractor, never a replacement for it.
  maskPoseWanted_ = poseWanted_ && masked;
  attrWanted_ = (featureMask_ & 0x8) != 0 && (initOption_ & kInitNoAttributes) == 0;
  // Excludes attrWanted_, so at most one of the two is true. CreateObjects uses the difference to
  // choose the feature bit it reports.
  attrByInitOption_ = !attrWanted_ && (initOption_ & kInitAttributes) != 0;
  return FR_OK;
}

// Prepares the extractor configurations through one shared helper. maskId_ is not touched here,
// because it is copied from id_ once a feature model has been accepted.
void OrviRecognizer2::EngineAttempt::BuildExtractorConfigs() {
  const auto common = [this](HVF::HVFFaceAttrConfig* config, int32_t engineType) {
    config->inferenceEngine = static_cast<HVF::HVF_INFERENCE_ENGINE>(engineType);
    // The VPU case is settled here: 0x40 alone selects the VPU, 0x40 with 0x80 selects device 6.
    // Other groups use the lookup that ignores the VPU bit.
    if ((group_ & 0x40) != 0) {
      config->targetDevice =
          (group_ & 0x80) != 0 ? static_cast<HVF::TargetDevice>(6) : HVF::TARGET_DEVICE_VPU;
    } else {
      config->targetDevice = static_cast<HVF::TargetDevice>(r_.GetExtractorDeviceSupport(group_));
    }
    config->gpuId = config_.gpuId;
    OrviEngineSetup::PointAtCache(config, cacheDataDir_);
    if (config_.maxExtractionThreads > 0) config->threadCount = config_.maxExtractionThreads;
    config->batchSize = config_.preferredExtractionBatchSize;
  };
  common(&id_, r_.GetExtractorEngineSupport(group_));
  // Without feature levels id_ keeps its default model, and front() on an empty list would be
  // undefined.
  if (!extractionLevels_.empty()) {
    id_.feature_model_id = OndraUtils::ToHVFExtractionModelSpeedLevel(extractionLevels_.front());
  }
  // Clears 0x1000, 0x2000 and 0x20000 (0x23000 together). A group of 0x1000 therefore becomes 0
  // here, and its pose and attribute models take the engine of group 0, while id_ keeps the engine
  // of the full group.
  const int32_t plainType = r_.GetExtractorEngineSupport(group_ & ~kFeatureOnlyBits);
  common(&pose_, plainType);
  common(&maskPose_, plainType);
  maskPose_.use_masked_pose = true;
  if (attrWanted_) {
    common(&attr_, plainType);
  }
  common(&maskAttr_, plainType);
  maskAttr_.use_masked_models = true;
  // The mask occlusion extractor runs where the detector runs.
  static_cast<HVF::HVFConfig&>(maskOcclusion_) = static_cast<const HVF::HVFConfig&>(detector_);
  // For these groups the engine alone is replaced; the rest of what was copied from the detector
  // stays.
  if ((group_ & (0x100 | 0x800 | 0x10000)) != 0) {
    maskOcclusion_.inferenceEngine = HVF::HVF_IE_SOFTWARE_DNN;
  }
}

// Hands the attempt's results to the recognizer. The engine objects are moved out, so the attempt
// must not be used afterwards.
int32_t OrviRecognizer2::EngineAttempt::Commit() {
  r_.m_modelDir = modelDir_;
  r_.m_cacheDataDir = cacheDataDir_;
  r_.m_fastDetection = fastDetection_;
  r_.m_maskFeaturesEnabled = maskFeaturesEnabled_;
  std::copy(std::begin(hardwareFlags_), std::end(hardwareFlags_), std::begin(r_.m_hardwareFlags));
  // Without a new landmark engine the object's previous one remains.
  if (landmarkEngine_ != nullptr) r_.m_spLandmarkEngine = std::move(landmarkEngine_);
  r_.m_frameMemoryKind = memoryKind_;
  r_.m_detectorConfig = detector_;
  // Both copies start out equal, so the first UpdateInferenceEngineChanges sees no changed
  // detector setting.
  r_.m_appliedDetectorConfig = detector_;
  r_.m_idExtractorConfig = id_;
  r_.m_attrExtractorConfig = attr_;
  r_.m_poseExtractorConfig = pose_;
  r_.m_maskPoseExtractorConfig = maskPose_;
  r_.m_maskOcclusionExtractorConfig = maskOcclusion_;
  r_.m_maskIdExtractorConfig = maskId_;
  r_.m_maskAttrExtractorConfig = maskAttr_;
  // The stored configurations name the object's own copy of the cache folder.
  for (HVF::HVFConfig* stored :
       std::initializer_list<HVF::HVFConfig*>{&r_.m_detectorConfig, &r_.m_appliedDetectorConfig,
                                              &r_.m_idExtractorConfig, &r_.m_attrExtractorConfig,
                                              &r_.m_poseExtractorConfig,
                                              &r_.m_maskPoseExtractorConfig,
                                              &r_.m_maskOcclusionExtractorConfig,
                                              &r_.m_maskIdExtractorConfig,
                                              &r_.m_maskAttrExtractorConfig}) {
    // The copied configurations still refer to the attempt's cacheDataDir_, which ends with the
    // attempt.
    OrviEngineSetup::PointAtCache(stored, r_.m_cacheDataDir);
  }
  // Clearing in the other case keeps the schemes of an earlier set-up from outliving their
  // extractor.
  if (featureWanted_) {
    r_.m_featureSchemes = schemes_;
    r_.m_featureType = featureType_;
    r_.m_featureSubType = featureSubType_;
  } else {
    r_.m_featureSchemes.clear();
    r_.m_featureType = 0;
    r_.m_featureSubType = 0;
  }
  r_.m_features = features_;
  // These flags must be taken before the moves below, which leave the attempt's pointers null.
  r_.m_hasMaskIdExtractor = featureWanted_ && maskIdObject_ != nullptr;
  r_.m_hasMaskPoseExtractor = maskPoseObject_ != nullptr;
  r_.m_hasMaskAttrExtractor = maskAttrObject_ != nullptr;
  // The mode was checked before the set-up began.
  r_.m_stabilizerOption = config_.mode == 1 ? 1 : 0;
  r_.m_motionTrackingOption = 0;
  r_.m_recognizerMode = config_.mode;
  r_.m_maxFramesInFlight = framesInFlight_;
  // Shares the pool; the attempt's own reference goes away with the attempt.
  r_.m_frameAllocator = allocator_;
  r_.m_spFaceDetector = std::move(detectorObject_);
  r_.m_spFaceIdExtractor = featureWanted_ ? std::move(idObject_) : nullptr;
  r_.m_spFaceMaskIdExtractor = featureWanted_ ? std::move(maskIdObject_) : nullptr;
  r_.m_spFacePoseExtractor = std::move(poseObject_);
  r_.m_spFaceMaskPoseExtractor = std::move(maskPoseObject_);
  r_.m_spFaceAttrExtractor = std::move(attrObject_);
  r_.m_spFaceMaskAttrExtractor = std::move(maskAttrObject_);
  r_.m_spFaceMaskOcclusionExtractor = std::move(maskOcclusionObject_);
  // No tracker is made during set-up, and one from before is not carried over to the new engine.
  r_.m_spFaceTracker.reset();
  // Replaced after the objects, so the old objects' slots have been given up before the old
  // engine's handle.
  r_.m_spEngine = std::move(engine_);
  r_.m_spEngineLib = std::move(lib_);
  return FR_OK;
}
