/*
 * Sets up the face recognition models, switches off pipeline stages whose model is absent or
 * broken, and holds the tuning values that come with an accuracy level. Init loads the main models
 * first and then decides whether recognition can run at all. The enrolment detector is loaded
 * separately by InitEnrollDetector, from a path that Init must have stored before. A model that
 * fails to load shows in null pointers, stage flags and the log, not in the return codes, which
 * are 0 either way.
 */
#include "zel_face_recognizer.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

#include "face_level_thresholds.h"
#include "file_utils.h"
#include "log_utils.h"
#include "zel_face_age_gender_model.h"
#include "zel_face_anti_spoof_classifier_2d.h"
#include "zel_face_crop_quality_verifier.h"
#include "zel_face_extractor.h"
#include "zel_face_landmark.h"
#include "zel_face_pose_estimator.h"
#include "zel_face_ssdlite_detector.h"
#include "zel_face_yolov5_detector.h"

namespace qoral {
namespace kovis {

namespace {

using Threshold = FaceLevelThresholds::Name;

constexpr float kTrackerMinAssociationSimilarity = 1.19f;

const char* YesNo(bool present) { return present ? "YES" : "NO"; }

// Creates a model of type M and runs `init` on it. A model that cannot be
// loaded is logged and yields null, so one broken file never stops the rest
// of the set-up.
template <typename M, typename Base, typename InitFn>
std::unique_ptr<Base> TryLoad(const std::string& label, const std::string& path, InitFn init) {
  try {
    auto model = std::make_unique<M>();
    // Failure is signalled by a std::exception alone; the initialisers below drop the value that a
    // model's Init returns.
    init(*model);
    // The result converts to a pointer to Base, so Base needs a virtual destructor for the model
    // to be destroyed properly.
    return model;
  } catch (const std::exception& error) {
    QORAL_LOG_CV(err, "{}: {} failed to load: {}", label, path, error.what());
    return nullptr;
  }
}

// Loads a model of type M into `slot` when `path` exists. A missing file keeps
// whatever `slot` held and clears `stage`; a file that fails to load leaves
// `slot` empty and clears `stage` too.
template <typename M, typename Base, typename InitFn>
void LoadInto(std::unique_ptr<Base>& slot, const std::string& label, const std::string& path,
              bool* stage, InitFn init) {
  if (!IsFileExist(path)) {
    QORAL_LOG_CV(warn, "{}: {} doesn't exist!", label, path);
    if (stage != nullptr) *stage = false;
    return;
  }
  // The old model stays alive until the new one has been built, so both take up memory for a
  // moment.
  slot = TryLoad<M, Base>(label, path, init);
  // The flag is only cleared here, so a later successful load does not switch a stage back on.
  if (!slot && stage != nullptr) *stage = false;
}

// The path is captured by value, because the returned initialiser outlives this call and must not
// hold a reference to the parameter.
auto DetectorInit(const std::string& path, float confidence, int count) {
  return [path, confidence, count](ObjectDetector& detector) {
    detector.Init(path, confidence, count, AspectRatio::kNone);
  };
}

auto ModelInit(const std::string& path, int option) {
  return [path, option](FaceAttrModel& model) { model.Init(path, option); };
}

}  // namespace

// Resolves a base name to a file name that carries a further suffix. The dot in the prefix keeps
// longer base names out: "face" matches "face.v2" but not "face_mask.v2".
std::string GlobModelPath(const std::string& directory, const std::string& baseName) {
  const std::string candidate = directory + "/" + baseName;
  const std::string prefix = baseName + ".";
  std::vector<std::string> matches;
  std::error_code error;
  // The error_code forms keep a missing or unreadable directory from throwing; the loop just ends,
  // with the matches found so far.
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) matches.push_back(name);
  }
  // The bare name is used when no suffixed entry exists. The callers' existence checks then find
  // out whether that file is there.
  if (matches.empty()) return candidate;
  // Directory order is unspecified, so the smallest name is taken to get the same file each time.
  // The comparison is by character: "face.v10" wins over "face.v2".
  return directory + "/" + *std::min_element(matches.begin(), matches.end());
}

ZelFaceRecognizer::ZelFaceRecognizer() {
  for (const auto& entry : s_FaceVerifyTypeToString) verifyThresholds[entry.first] = 0.0f;
  // Copied before Init can clear flags for absent models, so these are the starting settings
  // rather than the outcome of loading. The values go in by position and must follow the member
  // order of savedStageFlags.
  savedStageFlags = {stageFlags.minSizeFilter,         stageFlags.edgeFilter,
                     stageFlags.embeddingQualityCheck, stageFlags.maskDetection,
                     stageFlags.verifyCountFilter,     stageFlags.nonFaceFilter,
                     stageFlags.embeddingValidityCheck};
}

ZelFaceRecognizer::~ZelFaceRecognizer() { Finalize(); }

int ZelFaceRecognizer::Init(const std::string& modelPath, float confidence, int count,
                            AspectRatio /*ratio*/) {
  // Stored for InitEnrollDetector, which ignores its own path argument.
  enrollModelPath = GlobModelPath(modelPath, kFaceEnrollDetectModelName);
  SetRecognitionAccuracy("auto");
  LoadModels(modelPath, confidence, count);
  // LoadModels passes no stage flag for these two models, so their absence takes effect here.
  // Recognition needs both: one missing is enough to turn it off.
  if (!landmarkModel || !extractorModel) {
    stageFlags.faceRecognition = false;
    QORAL_LOG_CV(critical,
                 "Disable face recognition pipeline due to model missing (lmk or extractor)");
  }
  // Each Init replaces both databases with new objects and destroys the old ones, so no pointer to
  // them may be kept across the call.
  faceDB = std::make_unique<EnrollDB>();
  accessDB = std::make_unique<EnrollDB>();
  tracker.minAssociationSimilarity = kTrackerMinAssociationSimilarity;
  initialized = true;
  LogModelSummary();
  return 0;
}

void ZelFaceRecognizer::LoadModels(const std::string& modelPath, float confidence, int count) {
  const auto path = [&modelPath](const char* baseName) {
    return GlobModelPath(modelPath, baseName);
  };
  const std::string detectPath = path(kFaceDetectModelName);
  const std::string maskPath = path(kFaceMaskModelName);
  const std::string landmarkPath = path(kFaceLandmarkModelName);
  const std::string extractorPath = path(kFaceExtractorModelName);
  const std::string agePath = path(kFaceAgeGenerModelName);
  const std::string posePath = path(kFacePoseModelName);
  const std::string livenessPath = path(kFaceLiveness2DModelName);
  const std::string contextPath = path(kFaceLivenessContextModelName);
  const std::string attackPath = path(kFaceAntiSpoofAttackModelName);
  const std::string verifierPath = path(kFaceVerifierModelName);
  const std::string nonFacePath = path(kFaceNonFaceVerifierModelName);

  LoadInto<ZelFaceYoloV5Detector>(faceDetector, "Face detection model", detectPath,
                                  &stageFlags.faceDetection,
                                  DetectorInit(detectPath, confidence, count));
  LoadInto<ZelFaceYoloV5Detector>(maskDetector, "Face mask model", maskPath,
                                  &stageFlags.maskDetection,
                                  DetectorInit(maskPath, confidence, count));
  LoadInto<ZelFaceLandmark>(landmarkModel, "Landmark model", landmarkPath, nullptr,
                            ModelInit(landmarkPath, count));
  LoadInto<ZelFaceExtractor>(extractorModel, "Extractor model", extractorPath, nullptr,
                             ModelInit(extractorPath, count));
  LoadInto<ZelFaceAgeGenderModel>(ageGenderModel, "Age Gender model", agePath,
                                  &stageFlags.ageGenderAnalysis, ModelInit(agePath, 1));
  LoadInto<ZelFacePoseEstimator>(poseModel, "Pose model", posePath, &stageFlags.poseEstimation,
                                 ModelInit(posePath, 1));
  // The two models share their stage flags and are kept or dropped as a pair, so TryLoad is called
  // directly; LoadInto would judge each file on its own.
  if (IsFileExist(livenessPath) && IsFileExist(contextPath)) {
    liveness2DModel = TryLoad<ZelFaceAntiSpoofClassifier2D, FaceAttrModel>(
        "Liveness model", livenessPath, ModelInit(livenessPath, 1));
    livenessContextModel = TryLoad<ZelFaceAntiSpoofClassifier2D, FaceAttrModel>(
        "Liveness context model", contextPath, ModelInit(contextPath, 1));
    // The unlock pipeline needs both models; one alone is of no use.
    if (!liveness2DModel || !livenessContextModel) {
      liveness2DModel.reset();
      livenessContextModel.reset();
      stageFlags.liveness2D = false;
      stageFlags.antiSpoofing = false;
    }
  } else {
    QORAL_LOG_CV(warn, "Liveness model: {} or {} doesn't exist!", livenessPath, contextPath);
    stageFlags.liveness2D = false;
    stageFlags.antiSpoofing = false;
  }
  // This path is only logged: no model is loaded from it and no stage flag changes.
  QORAL_LOG_CV(warn, "Attack detector model: {} ignored on ARM64", attackPath);
  LoadInto<ZelFaceCropQualityVerifier>(cropQualityVerifier, "Quality assess model", verifierPath,
                                       &stageFlags.cropQualityCheck, ModelInit(verifierPath, 1));
  // The same class serves both verifiers and tells them apart by path text alone, so renaming the
  // non-face model file can change which configuration it gets.
  LoadInto<ZelFaceCropQualityVerifier>(nonFaceVerifier, "Non-face quality assess model",
                                       nonFacePath, &stageFlags.nonFaceCheck,
                                       ModelInit(nonFacePath, 1));
}

void ZelFaceRecognizer::LogModelSummary() const {
  // The order must match the indices used below. The liveness pair has one entry and counts once
  // in the total, so the context model is not listed.
  const bool present[] = {
      faceDetector != nullptr,    maskDetector != nullptr,        landmarkModel != nullptr,
      extractorModel != nullptr,  ageGenderModel != nullptr,      poseModel != nullptr,
      liveness2DModel != nullptr, cropQualityVerifier != nullptr, nonFaceVerifier != nullptr};
  QORAL_LOG_CV(info, "Face recognition system initialized with models:");
  QORAL_LOG_CV(info, "  - Face Detector:        {}", YesNo(present[0]));
  QORAL_LOG_CV(info, "  - Face Mask Classifier: {}", YesNo(present[1]));
  QORAL_LOG_CV(info, "  - Face Landmark:        {}", YesNo(present[2]));
  QORAL_LOG_CV(info, "  - Face Extractor:       {}", YesNo(present[3]));
  QORAL_LOG_CV(info, "  - Age/Gender Model:     {}", YesNo(present[4]));
  QORAL_LOG_CV(info, "  - Pose Estimator:       {}", YesNo(present[5]));
  QORAL_LOG_CV(info, "  - Liveness 2D Model:    {}", YesNo(present[6]));
  QORAL_LOG_CV(info, "  - Face Crop QA Model:   {}", YesNo(present[7]));
  QORAL_LOG_CV(info, "  - Non-face QA Model:    {}", YesNo(present[8]));
  QORAL_LOG_CV(info, "Total models loaded: {}",
               std::count(std::begin(present), std::end(present), true));
}

int ZelFaceRecognizer::InitEnrollDetector(const std::string& /*modelPath*/, float /*confidence*/,
                                          int /*count*/) {
  if (IsFileExist(enrollModelPath)) {
    // Releasing the old detector first means that two never exist at once, but a failed load then
    // leaves none.
    enrollDetector.reset();
    enrollDetector = TryLoad<ZelFaceSSDLiteDetector, ObjectDetector>(
        "Enrollment detector model", enrollModelPath,
        DetectorInit(enrollModelPath, enrollConfidence, 1));
  } else {
    // A detector loaded earlier is kept in this case, so the summary line below can still say YES.
    QORAL_LOG_CV(warn, "Enrollment detector model: {} doesn't exist!", enrollModelPath);
  }
  QORAL_LOG_CV(info, "  - Enroll Detector Model: {}", YesNo(enrollDetector != nullptr));
  return 0;
}

void ZelFaceRecognizer::Finalize() {
  // The flag is not cleared afterwards, but resetting an empty pointer does nothing, so repeated
  // calls do no harm.
  if (initialized) {
    faceDetector.reset();
    maskDetector.reset();
    landmarkModel.reset();
    extractorModel.reset();
    poseModel.reset();
    ageGenderModel.reset();
    faceDB.reset();
    accessDB.reset();
  }
  // Released outside the check because InitEnrollDetector can fill it whether or not Init has
  // completed.
  enrollDetector.reset();
}

void ZelFaceRecognizer::SetConfidence(float value) { confidence = value; }

void ZelFaceRecognizer::SetFisheye(bool enabled) { isFisheye = enabled; }

const ZelObject* ZelFaceRecognizer::GetPivotFace(uint32_t trackerId) const {
  const ZelFaceTracklet* tracklet = tracker.GetTracklet(trackerId);
  // Points into the tracklet rather than at a copy, so the result is valid only as long as that
  // tracklet is. Callers must handle null for an id without a tracklet.
  return tracklet == nullptr ? nullptr : &tracklet->pivot;
}

// The value lasts until the accuracy level next changes, when the threshold table overwrites it.
void ZelFaceRecognizer::SetSimilarityThreshold(float value) { similarityThreshold = value; }

float ZelFaceRecognizer::GetSimilarityThreshold() { return similarityThreshold; }

void ZelFaceRecognizer::SetMountType(const std::string& mount) { mountType = mount; }

void ZelFaceRecognizer::SetStrictFilterMode(bool enabled) { stageFlags.strictFilterMode = enabled; }

void ZelFaceRecognizer::SetIsFilterPersonLinked(bool enabled) {
  tracker.filterPersonLinked = enabled;
}

void ZelFaceRecognizer::RefreshFaceTracker() { tracker.Refresh(); }

void ZelFaceRecognizer::RefreshFaceTracker(uint32_t trackerId) { tracker.Refresh(trackerId); }

void ZelFaceRecognizer::RefreshFaceTrackerAccessToken() { tracker.RefreshAccessToken(); }

void ZelFaceRecognizer::ResetFasProcessTargetFace() { targetFaceId = 0; }

void ZelFaceRecognizer::SetRecognitionAccuracy(const std::string& level) {
  const auto found = s_StringToRecognitionLevel.find(level);
  if (found == s_StringToRecognitionLevel.end()) {
    QORAL_LOG_CV(warn, "Invalid face accuracy level: {}", level);
    return;
  }
  const RecognitionLevel newLevel = found->second;
  // Asking for the current level again changes nothing, so thresholds adjusted by hand since then
  // survive.
  if (newLevel == recognitionLevel) return;
  QORAL_LOG_CV(info, "Setting face recognition accuracy level from {} to {}",
               static_cast<int32_t>(recognitionLevel), static_cast<int32_t>(newLevel));
  recognitionLevel = newLevel;
  // The low level or face unlock turns the filter off; otherwise it is on unless fakeFaceEnabled
  // is set. This overrides an earlier SetIsFilterPersonLinked, and later changes to those two
  // settings count only at the next level change.
  tracker.filterPersonLinked =
      (newLevel == RecognitionLevel::kLow || faceUnlockEnabled) ? false : !fakeFaceEnabled;

  const auto get = [newLevel](Threshold name) {
    return FaceLevelThresholds::ThresholdTable::Get(name, newLevel);
  };
  minDetectConfidence = get(Threshold::kDetectConfidence);
  // The cast drops any fraction, so a table value of 79.6 would give 79.
  minFaceWidth = static_cast<int32_t>(get(Threshold::kMinFaceWidth));
  minFaceHeight = static_cast<int32_t>(get(Threshold::kMinFaceHeight));
  minFaceWidthRatio = get(Threshold::kMinFaceWidthRatio);
  minFaceHeightRatio = get(Threshold::kMinFaceHeightRatio);
  minFaceSize = std::max(minFaceWidth, minFaceHeight);
  // Yaw, roll, pitch is the order in which IsInvalidPose unpacks its limits. Swapping the last two
  // would still compile and quietly exchange them.
  poseLimits = {get(Threshold::kMaxYaw), get(Threshold::kMaxRoll), get(Threshold::kMaxPitch)};
  // Replaces the whole map, including the zero entries made by the constructor, so a new verify
  // type must be added here to keep a threshold.
  verifyThresholds = {
      {FaceVerifyType::kIsInvalidCropped, get(Threshold::kVerifyInvalidCropped)},
      {FaceVerifyType::kOccluded, get(Threshold::kVerifyOccluded)},
      {FaceVerifyType::kBlurMotion, get(Threshold::kVerifyBlurMotion)},
      {FaceVerifyType::kBlurFocus, get(Threshold::kVerifyBlurFocus)},
      {FaceVerifyType::kBadPose, get(Threshold::kVerifyBadPose)},
      {FaceVerifyType::kNonFace, get(Threshold::kVerifyNonFace)},
  };
  similarityThreshold = get(Threshold::kSearchSimilarity);
  strongSimilarityThreshold = get(Threshold::kStrongSimilarity);
}

}  // namespace kovis
}  // namespace qoral
