// The engine objects of one engine set-up attempt of the image face recognizer, one kind after
// the other: the detector (one detection level after the other), the mask occlusion, pose and
// attribute extractors with their masked-face variants, the landmark detector, and the feature
// extractors (one extraction level after the other) with the feature schemes they report.
#include "FaceUtils.h"
#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviRecognizer2EngineAttempt.h"
#include "OrviSDK/FR_Result.h"

namespace {

// Turns the attempt's finished configurations into live engine objects, which stay in the attempt
// until its commit. CreateObjects drives the order: the detector comes first and starts the
// features_ mask, the later steps add their bits, and the first failure ends the run, except for
// the optional landmark detector. The detector and the feature extractor try their candidate
// levels in turn and write the accepted configuration back to detector_ and id_; the others get a
// single try. Failed creations go through CommonFailure, which pairs the engine's codes with the
// texts below. The engine and the configurations must be ready beforehand.
constexpr OrviRecognizer2ObjectTexts kObjectsDetectorTexts{
    "Fail to create face detector ",
    {"Model of detector inference engine is missing!!",
     "Inference engine of detector for CPU device is not supported!!"}};
// As in the other entries, the first text ends in a space, because CommonFailure appends "ret = "
// directly to it.
constexpr OrviRecognizer2ObjectTexts kObjectsMaskOcclusionTexts{
    "Fail to create mask detector ",
    {"Model of mask detector inference engine is missing!!",
     "Inference engine of mask detector for CPU device is not supported!!"}};
constexpr OrviRecognizer2ObjectTexts kObjectsPoseTexts{
    "Fail to create pose extractor ",
    {"Model of pose extractor inference engine is missing!!",
     "Inference engine of pose extractor for CPU device is not supported!!"}};
constexpr OrviRecognizer2ObjectTexts kObjectsMaskPoseTexts{
    "Fail to create mask pose extractor ",
    {"Model of mask pose extractor inference engine is missing!!",
     "Inference engine of mask pose extractor for CPU device is not supported!!"}};
constexpr OrviRecognizer2ObjectTexts kObjectsAttrTexts{
    "Fail to create face attribute extractor ",
    {"Model of face attribute extractor inference engine is missing!!",
     "Inference engine of face attribute extractor for CPU device is not supported!!"}};
constexpr OrviRecognizer2ObjectTexts kObjectsMaskAttrTexts{
    "Fail to create mask face attribute extractor ",
    {"Model of mask face attribute extractor inference engine is missing!!",
     "Inference engine of mask face attribute extractor for CPU device is not supported!!"}};
constexpr OrviRecognizer2ObjectTexts kObjectsFeatureTexts{
    "Fail to create feature extractor ",
    {"Model of feature extractor inference engine is missing!!",
     "Inference engine of feature extractor for CPU device is not supported!!"}};
constexpr OrviRecognizer2ObjectTexts kObjectsMaskFeatureTexts{
    "Fail to create mask feature extractor ",
    {"Model of mask feature extractor inference engine is missing!!",
     "Inference engine of mask feature extractor for CPU device is not supported!!"}};

// The code of a creation that never ran because no candidate level had a model.
constexpr int32_t kObjectsNoDetector = 33;
// The same for the feature extractor: the code that remains when every extraction level maps to
// model 0.
constexpr int32_t kObjectsNoFeatureExtractor = 49;

}  // namespace

// Logs a failed creation and lets CreationFailure turn it into the result of the attempt. The last
// error is fetched first, before another call can change it. Group 0 is passed on as a flag.
int32_t OrviRecognizer2::EngineAttempt::CommonFailure(const ObjectTexts& texts, int32_t result,
                                                      const HVF::HVFConfig& config) {
  const int32_t lastError = LastError();
  ORVI_LOG(ERROR) << texts.failToCreate << "ret = " << result << " lastError = " << lastError;
  return OrviEngineSetup::CreationFailure(result, lastError, texts.rule, group_ == 0, config,
                                          modelDir_);
}

// For the kinds that have one configuration and no fallback level. The constructor reports through
// result, which starts as a failure, so a constructor that leaves it alone also counts as failed.
// *out is written on success only.
template <class Wrapper>
int32_t OrviRecognizer2::EngineAttempt::CreateAttrObject(const HVF::HVFFaceAttrConfig& config,
                                                         const ObjectTexts& texts,
                                                         typename Wrapper::Callback* callback,
                                                         std::shared_ptr<Wrapper>* out) {
  int32_t result = OndraHelper::kOndraFailed;
  auto object = std::make_shared<Wrapper>(engine_, config, modelDir_, callback, &result);
  if (result != OndraHelper::kOndraCreated) return CommonFailure(texts, result, config);
  *out = std::move(object);
  return FR_OK;
}

// Tries the detection levels in order and keeps the first detector the engine accepts. A refused
// level is logged and the next one is tried; the attempt fails when none is left, with the code of
// the last creation that ran.
int32_t OrviRecognizer2::EngineAttempt::CreateDetector() {
  int32_t result = kObjectsNoDetector;
  HVF::HVFDetectorConfig candidate = detector_;
  for (const int32_t level : detectionLevels_) {
    // Set anew in each round, because DetectorModel may change it through the pointer and the
    // value of a refused level must not carry over to the next.
    candidate.landmarkModel = 3;
    const int32_t model = OrviEngineSetup::DetectorModel(group_, level, &candidate.landmarkModel);
    // Model 0 means there is nothing to try for this level and group. The skip leaves result
    // alone: if all levels are skipped it is still 33, and if an earlier one was refused it is
    // that refusal's code.
    if (model == 0) continue;
    candidate.faceDetectionModel = static_cast<HVF::HVF_FACE_DETECTION_MODEL>(model);
    auto object = std::make_shared<OndraHelper::HVFAsyncFaceDetector>(
        engine_, candidate, modelDir_, static_cast<HVF::FaceDetectorCallback*>(&r_), &result);
    if (result == OndraHelper::kOndraCreated) {
      ORVI_LOG(VERBOSE) << "Create Async Face Detector with detection model(" << model
                        << "), batch size(" << candidate.batchSize << ") success.";
      // The accepted candidate becomes the attempt's configuration, so the frame pool and the
      // commit work with what really runs.
      detector_ = candidate;
      detectorObject_ = std::move(object);
      break;
    }
    ORVI_LOG(ERROR) << "Create Async Face Detector with detection model(" << model
                    << ") is failed. "
                    << "Engine (" << candidate.inferenceEngine << ") ret = " << result << " .";
  }
  if (detectorObject_ == nullptr) return CommonFailure(kObjectsDetectorTexts, result, detector_);
  ORVI_LOG(VERBOSE) << "Async Face Detector with detection model(" << detector_.faceDetectionModel
                    << ") is created.";
  // Assigned rather than added, so this step has to run before any other that sets a feature bit.
  features_ = kFeatureDetection;
  return FR_OK;
}

// Makes a second engine wrapper on the same library, with a landmark detector of its own. It is
// optional: each failure returns quietly, landmarkEngine_ stays null, and the attempt goes on.
void OrviRecognizer2::EngineAttempt::CreateLandmarkDetector() {
  auto landmark = std::make_shared<HVOndra>(lib_);
  if (landmark->engine == nullptr || landmark->InitializeOnce() != 0) return;
  // If the initialization left a detector in the wrapper, it is released first; overwriting its id
  // below would lose the handle needed to release it.
  if (landmark->faceDetectorId != 0) {
    landmark->engine->ReleaseFaceDetector(landmark->faceDetectorId);
    landmark->faceDetectorId = 0;
  }
  HVF::HVFDetectorConfig config{};
  // Fixed to one CPU thread and the non-DNN engine, whatever group the attempt is for.
  config.inferenceEngine = HVF::HVF_IE_NON_DNN;
  config.threadCount = 1;
  config.gpuId = config_.gpuId;
  config.targetDevice = HVF::TARGET_DEVICE_CPU;
  OrviEngineSetup::PointAtCache(&config, cacheDataDir_);
  uint64_t id = 0;
  if (landmark->engine->CreateFaceDetector(&config, modelDir_.c_str(), nullptr, &id) != 0) {
    return;
  }
  landmark->faceDetectorId = id;
  // Handed over once the detector exists, so a non-null landmarkEngine_ comes with a usable
  // detector id.
  landmarkEngine_ = std::move(landmark);
  ORVI_LOG(VERBOSE) << "Face Landmark Detector is created.";
}

// Tries the extraction levels in order, as CreateDetector does for detection, but here the engine
// may change from level to level. After a success it records the scheme of the model and goes on
// to the masked-face model of the same level.
int32_t OrviRecognizer2::EngineAttempt::CreateFeatureExtractors() {
  int32_t result = kObjectsNoFeatureExtractor;
  int32_t foundLevel = 0;
  HVF::HVFFaceAttrConfig candidate = id_;
  for (const int32_t level : extractionLevels_) {
    // The feature-only accelerators run only the largest feature models.
    if (level != 18 && level != 19 && level != 23 && level != 24) {
      // Example: with group 0x1000 and candidates 18 and then 5, level 18 runs on the engine of
      // the full group, while level 5 gets the engine of group 0.
      candidate.inferenceEngine = static_cast<HVF::HVF_INFERENCE_ENGINE>(
          r_.GetExtractorEngineSupport(group_ & ~kFeatureOnlyBits));
    } else {
      // Needed because an earlier round may have switched the candidate to the other engine.
      candidate.inferenceEngine = id_.inferenceEngine;
    }
    const int32_t model = OndraUtils::ToHVFExtractionModelSpeedLevel(level);
    // No feature model belongs to this level; result keeps the code it had.
    if (model == 0) continue;
    candidate.feature_model_id = model;
    auto object = std::make_shared<OndraHelper::HVFAsyncFaceIdAttrExtractor>(
        engine_, candidate, modelDir_,
        static_cast<OndraHelper::HVFFaceIdAttrExtractorCallback*>(&r_), &result);
    if (result == OndraHelper::kOndraCreated) {
      ORVI_LOG(VERBOSE) << "Create Async Face Id Feature Extractor with extraction model(" << model
                        << "), batch size(" << candidate.batchSize << "), precision mode("
                        << candidate.precisionMode << ") success.";
      idObject_ = std::move(object);
      foundLevel = level;
      break;
    }
    ORVI_LOG(ERROR) << "Create Async Face Id Feature Extractor with extraction model(" << model
                    << "), batch size(" << candidate.batchSize << "), precision mode("
                    << candidate.precisionMode << ") is failed. "
                    << "Engine(" << candidate.inferenceEngine << ") ret = " << result << " .";
  }
  // Reports the candidate as the last round left it, since the engine may differ from the one in
  // id_.
  if (idObject_ == nullptr) return CommonFailure(kObjectsFeatureTexts, result, candidate);
  // From here on id_ describes the running extractor, and the masked-face model copies it.
  id_ = candidate;
  features_ |= kFeatureIdentity;
  ORVI_LOG(VERBOSE) << "Async Face Id Feature Extractor with extraction model("
                    << id_.feature_model_id << ") is created.";
  uint32_t size = 0;
  int32_t type = 0;
  int32_t subType = 0;
  result = OrviEngineSetup::ModelFeatureType(*idObject_->GetParameter(), foundLevel, &size, &type,
                                             &subType);
  // Just negative codes are failures here; other values let the set-up go on.
  if (result < 0) return result;
  // A model that reports no size or no type adds no scheme, but its extractor is kept.
  if (size != 0 && type != 0) {
    schemes_.push_back(FaceUtils::ToFaceFeatureScheme(*idObject_->GetFeatureInfo(), type, subType));
    featureType_ = type;
    featureSubType_ = subType;
  }
  // Passes the level that worked, which need not be the first candidate.
  return CreateMaskFeatureExtractor(foundLevel);
}

// Adds the masked-face counterpart of the accepted feature model. Both tests are needed:
// maskFeatureWanted_ was decided from the first candidate level, and the level that finally worked
// may have no masked-face model. In either case the plain extractor stands alone and the result is
// FR_OK.
int32_t OrviRecognizer2::EngineAttempt::CreateMaskFeatureExtractor(int32_t level) {
  const int32_t maskModel = OndraUtils::ToHVFMaskExtractionModelSpeedLevel(level);
  if (!maskFeatureWanted_ || maskModel == 0) return FR_OK;
  // Starting from id_ gives both models the same engine, device and batch size; the model id is
  // the one difference.
  maskId_ = id_;
  maskId_.feature_model_id = maskModel;
  int32_t maskResult = OndraHelper::kOndraFailed;
  auto mask = std::make_shared<OndraHelper::HVFAsyncFaceMaskIdAttrExtractor>(
      engine_, maskId_, modelDir_,
      static_cast<OndraHelper::HVFFaceMaskIdAttrExtractorCallback*>(&r_), &maskResult);
  if (maskResult != OndraHelper::kOndraCreated) {
    ORVI_LOG(ERROR) << "Create Async Face Mask Id Feature Extractor with extraction model("
                    << maskModel << "), precision mode(" << maskId_.precisionMode << ") is failed. "
                    << "Engine(" << maskId_.inferenceEngine << ") ret = " << maskResult << " .";
    // Once wanted, the masked-face extractor is not optional: its failure fails the attempt
    // although the plain one was made.
    return CommonFailure(kObjectsMaskFeatureTexts, maskResult, maskId_);
  }
  ORVI_LOG(VERBOSE) << "Create Async Face Mask Id Feature Extractor with extraction model("
                    << maskModel << "), batch size(" << maskId_.batchSize << "), precision mode("
                    << maskId_.precisionMode << ") success.";
  uint32_t size = 0;
  int32_t type = 0;
  int32_t subType = 0;
  const int32_t result =
      OrviEngineSetup::ModelFeatureType(*mask->GetParameter(), level, &size, &type, &subType);
  // On this path the new extractor is still local and is destroyed on return, so maskIdObject_
  // stays null.
  if (result < 0) return result;
  // Goes in after the plain model's scheme. UpdateInferenceEngineChanges tests for more than one
  // scheme before it recreates this extractor.
  schemes_.push_back(FaceUtils::ToFaceFeatureScheme(*mask->GetFeatureInfo(), type, subType));
  // Features of the model are now combined with the masked-face model's.
  featureSubType_ = 2;
  maskIdObject_ = std::move(mask);
  ORVI_LOG(VERBOSE) << "Async Face Mask Id Feature Extractor with extraction model(" << maskModel
                    << "), precision mode(" << maskId_.precisionMode << ") is created.";
  features_ |= kFeatureIdentity | kFeatureMaskIdentity;
  return FR_OK;
}

// Makes the wanted objects in a fixed order and returns at the first failure. Objects made before
// it remain in the attempt and are released together with it.
int32_t OrviRecognizer2::EngineAttempt::CreateObjects() {
  int32_t result = CreateDetector();
  if (result != FR_OK) return result;
  // Either reason is enough: masked-face handling in general, or a masked-face feature model for
  // the first extraction level.
  if (maskFeaturesEnabled_ || maskFeatureWanted_) {
    result = CreateAttrObject(maskOcclusion_, kObjectsMaskOcclusionTexts,
                              static_cast<OndraHelper::HVFFaceMaskOcclusionExtractorCallback*>(&r_),
                              &maskOcclusionObject_);
    if (result != FR_OK) return result;
    ORVI_LOG(VERBOSE) << "Async Face Mask Occlusion Detector is created with batch size = "
                      << maskOcclusion_.batchSize << ".";
    features_ |= kFeatureMaskOcclusion;
  }
  if (poseWanted_) {
    result = CreateAttrObject(pose_, kObjectsPoseTexts,
                              static_cast<OndraHelper::HVFFacePoseExtractorCallback*>(&r_),
                              &poseObject_);
    if (result != FR_OK) return result;
    ORVI_LOG(VERBOSE) << "Async Pose Detector is created.";
    features_ |= kFeaturePose;
    // Nested under the plain pose extractor, because maskPoseWanted_ is never true without
    // poseWanted_.
    if (maskPoseWanted_) {
      result = CreateAttrObject(maskPose_, kObjectsMaskPoseTexts,
                                static_cast<OndraHelper::HVFFaceMaskPoseExtractorCallback*>(&r_),
                                &maskPoseObject_);
      if (result != FR_OK) return result;
      ORVI_LOG(VERBOSE) << "Async Masked Pose Detector is created.";
    }
  }
  // Nothing is checked afterwards; a missing landmark detector does not stop the set-up.
  if ((initOption_ & kInitLandmarkDetector) != 0) CreateLandmarkDetector();
  if (attrWanted_ || attrByInitOption_) {
    result = CreateAttrObject(attr_, kObjectsAttrTexts,
                              static_cast<OndraHelper::HVFFaceAttrExtractorCallback*>(&r_),
                              &attrObject_);
    if (result != FR_OK) return result;
    ORVI_LOG(VERBOSE) << "Async Face Attr Extractor is created.";
    // The same condition that ComputeExtraction applies to the masked pose extractor, so one
    // option switches off both masked variants.
    if (maskFeaturesEnabled_ && (initOption_ & kInitNoMaskedPoseAttributes) == 0) {
      result = CreateAttrObject(maskAttr_, kObjectsMaskAttrTexts,
                                static_cast<OndraHelper::HVFFaceMaskAttrExtractorCallback*>(&r_),
                                &maskAttrObject_);
      if (result != FR_OK) return result;
      ORVI_LOG(VERBOSE) << "Async Masked Face Attr Extractor is created.";
    }
    // Both reasons lead to the same kind of extractor but are reported differently:
    // kFeatureAttributes if the feature mask asked for it, kFeatureAgeGenderEmotion if just
    // initOption_ did.
    features_ |= attrWanted_ ? kFeatureAttributes : kFeatureAgeGenderEmotion;
  }
  // Last in the order, so its result is also the result of the whole step.
  if (featureWanted_) return CreateFeatureExtractors();
  return FR_OK;
}
