// The identity extractors of one engine set-up attempt of the camera recognizer: the feature
// extractor (one extraction level after the other) with its masked-face model, the advanced
// feature extractor with its masked-face model, and the feature schemes they report.
#include "FaceUtils.h"
#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviCameraRecognizerEngineAttempt.h"
#include "OrviSDK/FR_Result.h"

// Tries the candidate levels through CreateIdExtractor and, on success, records the extractor, its
// final configuration and its feature type. Must run before CreateMaskFeatureExtractor, which
// reads chosenLevel_ and the feature slot.
int32_t OrviCameraRecognizer::EngineAttempt::CreateFeatureExtractor() {
  // If no candidate level has a model, no constructor runs and this code reaches CreationFailure
  // unchanged.
  int32_t result = kNothingTried;
  HVF::HVFFaceAttrConfig candidate = extractors_[kFeatureConfig];
  const int32_t level = config_.extractionModelSpeedLevel;
  int32_t bits = target_;
  // Only levels 18, 19, 23 and 24 may use the identity-only engines. With target 0x1008, level 18
  // keeps all bits, while level 5 is left with 0x8. The configured level decides, not the
  // candidate being tried, so level 0 loses the bits as well.
  if (level != 18 && level != 19 && level != 23 && level != 24) bits &= ~kIdentityOnlyBits;
  candidate.inferenceEngine = static_cast<HVF::HVF_INFERENCE_ENGINE>(
      GetExtractorEngineSupport(bits));
  auto object = CreateIdExtractor(extractionLevels_, "", " Engine (", &candidate, &chosenLevel_,
                                  &result);
  if (object != nullptr) {
    // The slot is replaced only on success, so it describes the extractor that exists; the mask
    // extractor copies its settings from there.
    extractors_[kFeatureConfig] = candidate;
    featureObject_ = std::move(object);
    ORVI_LOG(VERBOSE) << "Async Face Id Feature Extractor with extraction model("
                      << candidate.feature_model_id << "), precision mode("
                      << candidate.precisionMode << ") is created.";
    ORVI_LOG(VERBOSE) << "Extractor engine: " << candidate.inferenceEngine
                      << " Extract thread count: " << candidate.threadCount
                      << " batch size: " << candidate.batchSize;
    uint32_t size = 0;
    const int32_t typed = OrviEngineSetup::ModelFeatureType(
        *featureObject_->GetParameter(), chosenLevel_, &size, &featureType_, &featureSubType_);
    // A model without a usable feature type fails the whole attempt, even though the extractor
    // itself was created.
    if (typed < 0) return typed;
    features_ |= kFeatureIdentity | kFeatureDetection;
    return FR_OK;
  }
  // Kept in a local because reading the engine's last error clears it, and both the log and
  // CreationFailure need the value.
  const int32_t lastError = LastError();
  ORVI_LOG(ERROR) << "Fail to create feature extractor ret = " << result
                  << " lastError =  " << lastError;
  return CreationFailure(
      result, lastError, candidate, "Model of feature extractor inference engine is missing!!",
      "Inference engine of feature extractor for CPU device is not supported!!");
}

// Goes through the levels in order and stops at the first that works. Only the model id changes
// between tries; engine, device, threads and batch size stay as the caller set them.
std::shared_ptr<OndraHelper::HVFAsyncFaceIdAttrExtractor>
OrviCameraRecognizer::EngineAttempt::CreateIdExtractor(const std::vector<int32_t>& levels,
                                                       const char* modelKind,
                                                       const char* engineLabel,
                                                       HVF::HVFFaceAttrConfig* candidate,
                                                       int32_t* level, int32_t* result) {
  for (const int32_t l : levels) {
    const int32_t model = OndraUtils::ToHVFExtractionModelSpeedLevel(l);
    // A level without a model is skipped without touching *result, which keeps the code of the
    // last real try or the caller's starting value.
    if (model == 0) continue;
    candidate->feature_model_id = model;
    auto object = std::make_shared<OndraHelper::HVFAsyncFaceIdAttrExtractor>(
        engine_, *candidate, r_.m_modelDir, IdCallback(modelKind), result);
    // The constructor reports through result and the pointer is non-null either way, so the code
    // has to be tested. A failed object is released at the end of its round.
    if (*result == OndraHelper::kOndraCreated) {
      *level = l;
      return object;
    }
    ORVI_LOG(ERROR) << "Create Async Face Id Feature Extractor with " << modelKind
                    << "extraction model(" << model << "), precision mode("
                    << candidate->precisionMode << ") is failed." << engineLabel
                    << candidate->inferenceEngine << ") ret = " << *result << " .";
  }
  return nullptr;
}

// Makes a single try with no fallback level, since the mask model has to belong to the identity
// level already chosen. *failure is written only when null is returned.
std::shared_ptr<OndraHelper::HVFAsyncFaceMaskIdAttrExtractor>
OrviCameraRecognizer::EngineAttempt::CreateMaskIdExtractor(const HVF::HVFFaceAttrConfig& config,
                                                           const char* modelKind,
                                                           const char* failedText,
                                                           const char* cpu, int32_t* failure) {
  // Starts as failed, so a constructor that reports nothing is not mistaken for a success.
  int32_t code = OndraHelper::kOndraFailed;
  auto mask = std::make_shared<OndraHelper::HVFAsyncFaceMaskIdAttrExtractor>(
      engine_, config, r_.m_modelDir, MaskIdCallback(modelKind), &code);
  if (code == OndraHelper::kOndraCreated) return mask;
  const int32_t lastError = LastError();
  ORVI_LOG(ERROR) << "Create Async Face Mask Id Feature Extractor with " << modelKind
                  << "extraction model(" << config.feature_model_id << "), precision mode("
                  << config.precisionMode << failedText << " Engine(" << config.inferenceEngine
                  << ") ret = " << code << " lastError = " << lastError;
  *failure = CreationFailure(code, lastError, config,
                             "Model of mask feature extractor inference engine is missing!!", cpu);
  return nullptr;
}

// Appends the scheme of one model to the basic list. parameter must not be null; info is read only
// when both type and size are nonzero. A type of 1 with size 0, for example, adds nothing and
// still returns FR_OK.
int32_t OrviCameraRecognizer::EngineAttempt::AddFeatureScheme(
    const HVF::FaceAttrParameter* parameter, const HVF::HVFFaceFeatureInfo* info, int32_t level) {
  uint32_t size = 0;
  int32_t type = 0;
  int32_t subType = 0;
  const int32_t typed =
      OrviEngineSetup::ModelFeatureType(*parameter, level, &size, &type, &subType);
  if (typed < 0) return typed;
  if (type != 0 && size != 0) {
    schemes_.push_back(FaceUtils::ToFaceFeatureScheme(*info, type, subType));
  }
  return FR_OK;
}

// Adds the masked-face partner of the chosen identity level. Having no need for masks, or no mask
// model for that level, counts as success and leaves maskFeatureObject_ null.
int32_t OrviCameraRecognizer::EngineAttempt::CreateMaskFeatureExtractor() {
  const int32_t maskModel = OndraUtils::ToHVFMaskExtractionModelSpeedLevel(chosenLevel_);
  if (!masked_ || maskModel == 0) return FR_OK;
  HVF::HVFFaceAttrConfig& config = extractors_[kMaskFeatureConfig];
  // The mask extractor copies the settings of whatever does the plain identification: the
  // tracker's matcher when a tracker exists without a feature extractor, otherwise the feature
  // extractor. Only the model id is then exchanged.
  config = trackerObject_ != nullptr && featureObject_ == nullptr
               ? tracker_.matcher
               : extractors_[kFeatureConfig];
  config.feature_model_id = maskModel;
  int32_t failure = FR_OK;
  auto mask = CreateMaskIdExtractor(
      config, "", ")is failed.", "Inference engine of extractor for CPU device is not supported!!",
      &failure);
  if (mask == nullptr) return failure;
  uint32_t size = 0;
  int32_t type = 0;
  int32_t subType = 0;
  const int32_t typed = OrviEngineSetup::ModelFeatureType(*mask->GetParameter(), chosenLevel_,
                                                         &size, &type, &subType);
  if (typed < 0) return typed;
  schemes_.push_back(FaceUtils::ToFaceFeatureScheme(*mask->GetFeatureInfo(), type, subType));
  // The reported subtype becomes that of the mask model, while featureType_ is left as it was.
  featureSubType_ = subType;
  maskFeatureObject_ = std::move(mask);
  ORVI_LOG(VERBOSE) << "Async Face Mask Id Feature Extractor with extraction model(" << maskModel
                    << ") is created.";
  features_ |= kFeatureMaskIdentity;
  return FR_OK;
}

// Creates the advanced extractor and, where needed, its mask partner. The engine comes from the
// advanced slot as planned; no bits are removed according to the level, as CreateFeatureExtractor
// does.
int32_t OrviCameraRecognizer::EngineAttempt::CreateAdvancedExtractors() {
  int32_t result = kNothingTried;
  HVF::HVFFaceAttrConfig candidate = extractors_[kAdvancedConfig];
  // The text "advanced " does more than label the log: being non-empty, it makes IdCallback choose
  // the callbacks of the advanced tasks. The same holds for the mask extractor below.
  auto object = CreateIdExtractor(advancedLevels_, "advanced ", " Engine(", &candidate,
                                  &chosenAdvancedLevel_, &result);
  if (object != nullptr) advancedObject_ = std::move(object);
  if (advancedObject_ == nullptr) {
    const int32_t lastError = LastError();
    ORVI_LOG(ERROR) << "Fail to create adv feature extractor. ret = " << result
                    << " lastError = " << lastError;
    return CreationFailure(result, lastError, candidate,
                           "Model of feature extractor inference engine is missing!!",
                           "Inference engine of extractor for CPU device is not supported!!");
  }
  extractors_[kAdvancedConfig] = candidate;
  uint32_t size = 0;
  // Unlike the basic extractor, an unreadable feature type is tolerated here: the extractor is
  // kept, no scheme is added and both type fields go back to 0.
  if (OrviEngineSetup::ModelFeatureType(*advancedObject_->GetParameter(), chosenAdvancedLevel_,
                                        &size, &advancedType_, &advancedSubType_) >= 0) {
    advancedSchemes_.push_back(
        FaceUtils::ToFaceFeatureScheme(*advancedObject_->GetFeatureInfo(), advancedType_,
                                       advancedSubType_));
  } else {
    advancedType_ = advancedSubType_ = 0;
  }
  ORVI_LOG(VERBOSE) << "Async Face Id Feature Extractor with advanced extraction model("
                    << candidate.feature_model_id << ") is created.";
  ORVI_LOG(VERBOSE) << "Advanced Extractor engine: " << candidate.inferenceEngine
                    << ". Adv extract thread count: " << candidate.threadCount
                    << " batch size: " << candidate.batchSize;
  const int32_t maskModel = OndraUtils::ToHVFMaskExtractionModelSpeedLevel(chosenAdvancedLevel_);
  if (!masked_ || maskModel == 0) return FR_OK;
  HVF::HVFFaceAttrConfig& config = extractors_[kAdvancedMaskFeatureConfig];
  // Copies the configuration that succeeded, so the mask model runs with the same engine, device,
  // threads and batch size.
  config = candidate;
  config.feature_model_id = maskModel;
  int32_t failure = FR_OK;
  auto mask = CreateMaskIdExtractor(
      config, "advanced ", ") is failed.",
      "Inference engine of mask feature extractor for CPU device is not supported!!", &failure);
  // A mask model that cannot be created fails the attempt, although the plain advanced extractor
  // already exists.
  if (mask == nullptr) return failure;
  uint32_t maskSize = 0;
  int32_t type = 0;
  int32_t subType = 0;
  // The type values stay local: advancedType_ and advancedSubType_ go on describing the plain
  // model, and the mask scheme simply follows it in the list. If the type cannot be read, the
  // extractor is still kept, without a scheme.
  if (OrviEngineSetup::ModelFeatureType(*mask->GetParameter(), chosenAdvancedLevel_, &maskSize,
                                        &type, &subType) >= 0) {
    advancedSchemes_.push_back(
        FaceUtils::ToFaceFeatureScheme(*mask->GetFeatureInfo(), type, subType));
  }
  advancedMaskObject_ = std::move(mask);
  ORVI_LOG(VERBOSE) << "Async Face Mask Id Feature Extractor with advanced extraction model("
                    << maskModel << ") is created.";
  return FR_OK;
}
