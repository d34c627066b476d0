// The workers of one engine set-up attempt of the camera recognizer: the pose, mask occlusion and
// attribute extractors with the image renderers, the tracker (one detection and extraction level
// after the other), the detector (one detection level after the other), and the quality
// verifier and extractors or, without the verifier, the quality renderers.
#include <algorithm>
#include <thread>

#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviCameraRecognizerEngineAttempt.h"
#include "OrviSDK/FR_Result.h"

// Builds the engine's worker objects and keeps in the attempt those that report success.
// CreateWorkers is the entry and fixes the order: attribute workers, then tracker, detector or
// both, then the feature scheme, the mask and advanced extractors and the quality workers; the
// first failure ends it. Constructors report through a code passed by pointer, so an object is
// kept only when that code says created, and otherwise the code and the engine's last error become
// the result. The detector, tracker and feature bits chosen on the way are shared state that later
// steps read. CreateWorker is the common form of this for the single-model extractors.
template <class Wrapper>
int32_t OrviCameraRecognizer::EngineAttempt::CreateWorker(const HVF::HVFFaceAttrConfig& config,
                                                          const OrviEngineSetup::ObjectTexts& texts,
                                                          std::shared_ptr<Wrapper>* out) {
  int32_t code = OndraHelper::kOndraFailed;
  auto object = std::make_shared<Wrapper>(
      engine_, config, r_.m_modelDir, static_cast<typename Wrapper::Callback*>(&r_), &code);
  if (code == OndraHelper::kOndraCreated) {
    *out = std::move(object);
    return FR_OK;
  }
  return CreationFailure(code, LastError(), config, texts.missingModel, texts.cpu);
}

// A feature bit is set only after the workers behind it exist. The mask pose extractor has no bit
// of its own; the mask occlusion bit follows once both masked workers are there. Workers created
// before a failure stay in the attempt's members.
int32_t OrviCameraRecognizer::EngineAttempt::CreateAttributeWorkers() {
  const char* missing = "Model of extractor inference engine is missing!!";
  int32_t result = CreateWorker(
      extractors_[kPoseConfig],
      {missing, "Inference engine of pose extractor for CPU device is not supported!!"},
      &poseObject_);
  if (result != FR_OK) return result;
  features_ |= kFeaturePose;
  if (masked_) {
    result = CreateWorker(
        extractors_[kMaskPoseConfig],
        {missing, "Inference engine of mask pose extractor for CPU device is not supported!!"},
        &maskPoseObject_);
    if (result != FR_OK) return result;
    result = CreateWorker(
        extractors_[kMaskOcclusionConfig],
        {"Model of mask detector inference engine is missing!!",
         "Inference engine of mask occlusion detector for CPU device is not supported!!"},
        &maskOcclusionObject_);
    if (result != FR_OK) return result;
    features_ |= kFeatureMaskOcclusion;
  }
  // CreateRenderer returns the engine's own code, so a failure of either list is translated once
  // here. The second renderer is not tried if the first one fails.
  result = CreateRenderer(&imageRenderers_);
  if (result == FR_OK) result = CreateRenderer(&faceImageRenderers_);
  if (result != FR_OK) return OndraUtils::ToFRResult(result);
  result = CreateWorker(
      extractors_[kAttrConfig],
      {missing, "Inference engine of face attribute extractor for CPU device is not supported!!"},
      &attrObject_);
  if (result != FR_OK) return result;
  if (masked_) {
    result = CreateWorker(
        extractors_[kMaskAttrConfig],
        {missing, "Inference engine of extractor for CPU device is not supported!!"},
        &maskAttrObject_);
    if (result != FR_OK) return result;
  }
  // The attribute extractors are the recognizer's from here on, whatever follows.
  r_.m_spFaceAttrExtractor = attrObject_;
  // Without masked faces this hands over whatever the attempt holds, as no mask attribute worker
  // was created above.
  r_.m_spFaceMaskAttrExtractor = maskAttrObject_;
  features_ |= kFeatureAttributes;
  return FR_OK;
}

// Tracking mode alone builds only the tracker, tracking with the extra option builds tracker and
// detector, and without tracking the detector is built. When no extraction is wanted the work ends
// after these, before any scheme or quality worker.
int32_t OrviCameraRecognizer::EngineAttempt::CreateWorkers() {
  int32_t result = CreateAttributeWorkers();
  if (result != FR_OK) return result;
  const bool tracking = (config_.preference & kTrackingMode) != 0;
  if (tracking) {
    result = CreateTracker();
    if (result != FR_OK) return result;
  }
  const bool asyncToo = (config_.preference & kAsyncDetectorToo) != 0;
  if (!tracking || asyncToo) {
    result = CreateDetector();
    if (result != FR_OK) return result;
    if (!extraction_) return FR_OK;
    result = CreateFeatureExtractor();
    if (result != FR_OK) return result;
  }
  if (!extraction_) return FR_OK;
  // In tracking mode without the extra detector this method creates no feature extractor, so the
  // model's parameters come from the tracker, whose configuration includes the matcher.
  const HVF::FaceAttrParameter* parameter =
      featureObject_ != nullptr ? featureObject_->GetParameter() : trackerObject_->GetParameter();
  const HVF::HVFFaceFeatureInfo* info = featureObject_ != nullptr
                                            ? featureObject_->GetFeatureInfo()
                                            : trackerObject_->GetFeatureInfo();
  result = AddFeatureScheme(parameter, info, chosenLevel_);
  if (result == FR_OK) result = CreateMaskFeatureExtractor();
  // A speed level of 0 means that no advanced extraction model was asked for.
  if (result == FR_OK && config_.advancedExtractionModelSpeedLevel != 0) {
    result = CreateAdvancedExtractors();
  }
  if (result == FR_OK) result = CreateQualityWorkers();
  return result;
}

// Every extraction level is tried with one detection level before the next detection level is
// taken: levels a, b and x, y give a/x, a/y, b/x, b/y. Levels that map to model 0 are skipped, and
// if that rules out all pairs the code stays at kNothingTried and is translated at the end.
int32_t OrviCameraRecognizer::EngineAttempt::CreateTracker() {
  int32_t code = kNothingTried;
  for (const int32_t detection : detectionLevels_) {
    const int32_t detectionModel = OndraUtils::ToHVFDetectionModelSpeedLevel(detection);
    if (detectionModel == 0) continue;
    for (const int32_t extraction : extractionLevels_) {
      const int32_t extractionModel = OndraUtils::ToHVFExtractionModelSpeedLevel(extraction);
      if (extractionModel == 0) continue;
      HVF::HVFTrackerConfig config{};
      config.detector = detector_;
      config.detector.faceDetectionModel =
          static_cast<HVF::HVF_FACE_DETECTION_MODEL>(detectionModel);
      config.matcher = extractors_[kFeatureConfig];
      config.matcher.feature_model_id = extractionModel;
      config.feature_threshold = true;
      config.detection_interval = 500;
      // Set back for each pair, so that the code of an earlier attempt cannot be taken for the
      // outcome of this one.
      code = OndraHelper::kOndraFailed;
      auto tracker = std::make_shared<OndraHelper::HVFFaceTracker>(
          engine_, config, r_.m_modelDir, static_cast<OndraHelper::HVFFaceTrackerCallback*>(&r_),
          &code);
      if (code == OndraHelper::kOndraCreated) {
        // The configuration and the extraction level that worked are kept, because the feature
        // type below and the feature scheme in CreateWorkers are derived from that level.
        tracker_ = config;
        trackerObject_ = std::move(tracker);
        chosenLevel_ = extraction;
        ORVI_LOG(VERBOSE) << "FaceTracker with detection model(" << detectionModel
                          << ") and extraction model(" << extractionModel << "), precision mode("
                          << config.matcher.precisionMode << ") is created.";
        uint32_t size = 0;
        const int32_t typed = OrviEngineSetup::ModelFeatureType(
            *trackerObject_->GetParameter(), chosenLevel_, &size, &featureType_, &featureSubType_);
        // A model whose feature type cannot be determined ends the set-up although the tracker
        // exists, and the identity and detection bits stay unset.
        if (typed < 0) return typed;
        features_ |= kFeatureIdentity | kFeatureDetection;
        return FR_OK;
      }
      const int32_t lastError = LastError();
      ORVI_LOG(VERBOSE) << "Create FaceTracker with detection model(" << detectionModel
                        << ") and extraction model(" << extractionModel << "), precision mode("
                        << config.matcher.precisionMode << ") is failed. ret = " << code
                        << " lastError = " << lastError;
      // A missing runtime file ends the search at once instead of moving on to the next pair of
      // levels.
      const int32_t missing = OrviEngineSupport::RuntimeFileFailure(
          lastError, "Model of FaceTracker inference engine is missing!!", r_.m_modelDir);
      if (missing != FR_OK) return missing;
      if (target_ == 0) {
        ORVI_LOG(ERROR) << "Inference engine of FaceTracker for CPU device is not supported!!";
      }
      // The general failure code also ends the search and is reported through the memory error
      // path. Any other code lets the loop go on with the next pair.
      if (code == OndraHelper::kOndraFailed) {
        return OrviEngineSupport::CovertMemoryErrorLogAndRet(detector_.inferenceEngine,
                                                             detector_.targetDevice);
      }
    }
  }
  ORVI_LOG(ERROR) << "hrEngine:" << code;
  return OndraUtils::ToFRResult(code);
}

// Works on a copy, so that detector_ keeps its prepared settings until a level has succeeded.
// Unlike the tracker, a failed level here does not end the search, whatever its code; the next
// level is simply tried.
int32_t OrviCameraRecognizer::EngineAttempt::CreateDetector() {
  int32_t result = kNothingTried;
  HVF::HVFDetectorConfig candidate = detector_;
  for (const int32_t level : detectionLevels_) {
    // The landmark model depends on the level too and is written into the copy along with the
    // detection model.
    const int32_t model = OrviEngineSetup::DetectorModel(target_, level, &candidate.landmarkModel);
    if (model == 0) continue;
    candidate.faceDetectionModel = static_cast<HVF::HVF_FACE_DETECTION_MODEL>(model);
    auto object = std::make_shared<OndraHelper::HVFAsyncFaceDetector>(
        engine_, candidate, r_.m_modelDir, static_cast<HVF::FaceDetectorCallback*>(&r_), &result);
    if (result == OndraHelper::kOndraCreated) {
      // From here on detector_ names the models that were really loaded.
      detector_ = candidate;
      detectorObject_ = std::move(object);
      ORVI_LOG(VERBOSE) << "Async Face Detector with detection model(" << model << ") is created.";
      ORVI_LOG(VERBOSE) << "Detect engine: " << detector_.inferenceEngine
                        << ". Detect thread count: " << detector_.threadCount
                        << " batch size: " << detector_.batchSize;
      return FR_OK;
    }
    ORVI_LOG(VERBOSE) << "Create Async Face Detector with detection model(" << model
                      << ") is failed. "
                      << "Engine (" << candidate.inferenceEngine << ") ret = " << result << " .";
  }
  // Read after the loop, so it belongs to the last level tried. The copy differs from detector_
  // only in its models, so detector_ still gives the right engine for the failure report.
  const int32_t lastError = LastError();
  ORVI_LOG(ERROR) << "Fail to create face detector "
                  << "ret = " << result << " lastError = " << lastError;
  return CreationFailure(result, lastError, detector_,
                         "Model of detector inference engine is missing!!",
                         "Inference engine of detector for CPU device is not supported!!");
}

// The recognizer's verifier setting picks one of two arrangements: engine workers for verification
// and quality, or plain renderers. With the verifier, the quality extractor is created second and
// the masked one last, only if masked faces are handled.
int32_t OrviCameraRecognizer::EngineAttempt::CreateQualityWorkers() {
  if (!r_.m_qualityVerifierEnabled) return CreateQualityRenderers();
  int32_t code = OndraHelper::kOndraFailed;
  auto verifier = std::make_shared<OndraHelper::HVFAsyncQualityVerifier>(
      engine_, qualityVerifier_, r_.m_modelDir,
      static_cast<OndraHelper::HVFQualityVerifierCallback*>(&r_), &code);
  if (code != OndraHelper::kOndraCreated) {
    const int32_t lastError = LastError();
    ORVI_LOG(ERROR) << "Create Async Quality Verifier is failed."
                    << " Engine(" << qualityVerifier_.inferenceEngine << ") ret = " << code
                    << " lastError = " << lastError;
    return CreationFailure(
        code, lastError, qualityVerifier_, "Async Quality Verifier inference engine is missing!!",
        "Inference engine of Async Quality Verifier for CPU device is not supported!!");
  }
  verifierObject_ = std::move(verifier);
  // Reused for the next object, so it must go back to failed before the constructor gets its
  // address.
  code = OndraHelper::kOndraFailed;
  auto quality = std::make_shared<OndraHelper::HVFAsyncQualityExtractor>(
      engine_, qualityExtractor_, r_.m_modelDir,
      static_cast<OndraHelper::HVFFaceQualityExtractorCallback*>(&r_), &code);
  if (code != OndraHelper::kOndraCreated) {
    const int32_t lastError = LastError();
    if (lastError == OrviEngineSupport::kLastErrorNetwork) {
      // A missing quality model is reported by the engine's own code.
      ORVI_LOG(ERROR) << "Model of quality extractor inference engine is missing!!";
      ORVI_LOG(ERROR) << "hrEngine:" << code;
      return OndraUtils::ToFRResult(code);
    }
    return CreationFailure(
        code, lastError, qualityExtractor_,
        "Model of quality extractor inference engine is missing!!",
        "Inference engine of quality extractor for CPU device is not supported!!");
  }
  qualityObject_ = std::move(quality);
  if (!masked_) return FR_OK;
  // A copy, so the masked flag does not reach the plain extractor's configuration, while engine
  // and precision settings chosen earlier are carried over.
  HVF::HVFFaceAttrConfig maskConfig = qualityExtractor_;
  maskConfig.use_masked_quality = true;
  code = OndraHelper::kOndraFailed;
  auto maskQuality = std::make_shared<OndraHelper::HVFAsyncMaskQualityExtractor>(
      engine_, maskConfig, r_.m_modelDir,
      static_cast<OndraHelper::HVFFaceMaskQualityExtractorCallback*>(&r_), &code);
  if (code != OndraHelper::kOndraCreated) {
    return CreationFailure(code, LastError(), maskConfig,
                           "Model of extractor inference engine is missing!!",
                           "Inference engine of extractor for CPU device is not supported!!");
  }
  maskQualityObject_ = std::move(maskQuality);
  return FR_OK;
}

int32_t OrviCameraRecognizer::EngineAttempt::CreateQualityRenderers() {
  // Without the verifier the recognizer checks quality itself, one renderer per worker.
  const uint32_t threads = std::thread::hardware_concurrency();
  // One renderer per hardware thread up to four: 16 threads give 4, 2 give 2, and 0, which means
  // the number is unknown, gives 1.
  const uint32_t wanted = threads == 0 ? 1 : std::min<uint32_t>(threads, 4);
  int32_t result = FR_OK;
  for (uint32_t i = 0; i < wanted; ++i) {
    const int32_t code = CreateRenderer(&qualityRenderers_);
    if (code != FR_OK) result = code;
  }
  // Some renderers may fail. One success out of four is enough to go on, and the last failing code
  // is used only when none was created.
  return qualityRenderers_.empty() ? OndraUtils::ToFRResult(result) : FR_OK;
}

// Returns the engine's code untranslated on failure, so callers must pass it through ToFRResult.
// The list grows only on success and therefore holds no null entries from here.
int32_t OrviCameraRecognizer::EngineAttempt::CreateRenderer(
    std::vector<std::shared_ptr<OndraHelper::HVFFrameRenderer>>* list) {
  HVF::HVFConfig config{};
  config.inferenceEngine =
      static_cast<HVF::HVF_INFERENCE_ENGINE>(GetRendererEngineSupport(target_));
  config.gpuId = static_cast<uint8_t>(config_.gpuId);
  const uint32_t width = Side(config_.maxFrameWidth, kDefaultWidth);
  const uint32_t height = Side(config_.maxFrameHeight, kDefaultHeight);
  int32_t result = OndraHelper::kOndraFailed;
  auto renderer =
      std::make_shared<OndraHelper::HVFFrameRenderer>(engine_, config, width, height, &result);
  if (result != OndraHelper::kOndraCreated) return result;
  list->push_back(std::move(renderer));
  return FR_OK;
}
