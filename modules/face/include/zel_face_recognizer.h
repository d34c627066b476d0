// The face pipeline behind a handle of the in-house library. It owns every
// face model, the three face detectors, the face tracker and the two face
// databases, loads whichever models a model directory holds, and carries the
// stage switches and level thresholds that the face stages and the frame
// pipelines read. Nothing here is locked: one caller at a time.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "enroll_db.h"
#include "eptz_dewarp.h"
#include "face_attr_model.h"
#include "face_recognition_sdk.h"
#include "face_rognition_system_config.h"
#include "face_stage_frame.h"
#include "image_inference_status.h"
#include "retrieved_subject_info.h"
#include "zel_face_tracker.h"
#include "zel_fas_status.h"
#include "zel_types.h"

namespace qoral {
namespace kovis {

// Base names of the model files in a model directory; each model is an ncnn
// ".param" and ".bin" pair.
inline constexpr const char* kFaceDetectModelName = "Pexaro_detect";
inline constexpr const char* kFaceEnrollDetectModelName = "Pexaro_enroll";
inline constexpr const char* kFaceMaskModelName = "Pexaro_mask";
inline constexpr const char* kFaceLandmarkModelName = "Pexaro_lmk";
inline constexpr const char* kFaceDenseLandmarkModelName = "Pexaro_dense_lmk";
inline constexpr const char* kFaceExtractorModelName = "Pexaro_extract";
inline constexpr const char* kFaceAgeGenerModelName = "Pexaro_age";
inline constexpr const char* kFacePoseModelName = "Pexaro_pose";
inline constexpr const char* kFaceLiveness2DModelName = "Pexaro_antispoof2d";
inline constexpr const char* kFaceLivenessContextModelName = "Pexaro_antispoof2d_context";
inline constexpr const char* kFaceAntiSpoofAttackModelName = "Pexaro_antispoof_attack";
inline constexpr const char* kFaceVerifierModelName = "Pexaro_verifier";
inline constexpr const char* kFaceNonFaceVerifierModelName = "Pexaro_nonface_verifier";

// The first entry of `directory`, by name, called `baseName` followed by a
// dot and anything; `directory` + "/" + `baseName` itself when none is.
std::string GlobModelPath(const std::string& directory, const std::string& baseName);

// Switches of the face stages, one byte each.
struct StageFlags {
  bool edgeFilter = false;
  bool embeddingPoseCheck = true;
  bool verifyCountFilter = false;
  bool skipMaskedFaces = false;
  bool minSizeFilter = true;
  bool nonFaceFilter = true;
  bool embeddingQualityCheck = false;
  bool strictFilterMode = false;
  bool poseEstimation = true;
  bool cropQualityCheck = true;
  bool faceDetection = true;
  bool faceRecognition = true;
  bool ageGenderAnalysis = false;
  bool liveness2D = false;
  bool antiSpoofing = false;
  bool blurCheck = true;
  bool nonFaceCheck = true;
  bool maskDetection = true;
  bool spare19 = true;
  bool spare20 = true;
  bool imagePoseEstimation = true;
  bool embeddingValidityCheck = true;
  bool keepAlignedFace = false;
  bool spare24 = false;
  bool imageMaskFilter = true;
  bool imagePoseFilter = true;
};

class ZelFaceRecognizer : public FaceRecognitionSDK {
 public:
  ZelFaceRecognizer();
  ~ZelFaceRecognizer() override;

  using FaceRecognitionSDK::Init;
  // Loads every model present in `modelPath` and switches off the stages
  // whose model is missing or cannot be loaded. Never fails: returns 0.
  int Init(const std::string& modelPath, float confidence, int count, AspectRatio ratio) override;
  // Loads the enrollment detector from the path the last Init found; the
  // arguments are not read. Returns 0.
  int InitEnrollDetector(const std::string& modelPath, float confidence, int count);
  // Releases the detectors, the identity models and the databases.
  void Finalize();

  void SetConfidence(float value) override;
  void SetFisheye(bool enabled) override;

  void RegisterFaceImages(const std::string& imageRoot, const std::string& databaseDir) override;
  int32_t InferenceOnImage(const std::string& imagePath, std::vector<ZelObject>& out) override;
  bool LoadFaceDB(const std::string& directory) override;
  bool LoadAccessDB(const std::string& directory) override;

  void DetectFace(const uint8_t* pixels, int width, int height, ColorFormat format,
                  uint64_t timestamp, bool directRun, std::vector<ZelObject>& objects) override;
  void DetectFacePyramid(const uint8_t* highPixels, int highWidth, int highHeight, int highStride,
                         const uint8_t* lowPixels, int lowWidth, int lowHeight, int lowStride,
                         float scaleX, float scaleY, ColorFormat format, uint64_t timestamp,
                         std::vector<ZelObject>& objects) override;
  // Appends the enrollment detector's faces to `objects`.
  void DetectFaceEnroll(const uint8_t* pixels, int width, int height, ColorFormat format,
                        uint64_t timestamp, std::vector<ZelObject>& objects);
  // Moves the objects of `types` out of `objects` and puts into `out` those
  // that pass the shape, size, mask and confidence tests: all of them when
  // there are at most `maxCount`, else the `maxCount` best by confidence
  // weighted with relative box area.
  void BoxSelection(uint32_t maxCount, std::vector<ZelObject>& objects,
                    const std::set<ZelObjectType>& types, bool maskFilter, bool sizeFilter,
                    std::vector<ZelObject>& out, int frameWidth, int frameHeight);

  void PredictFaceLandmark(const uint8_t* pixels, int width, int height, ColorFormat format,
                           uint64_t timestamp, std::vector<ZelObject>& objects) override;
  void ExtractFaceFeature(const uint8_t* pixels, int width, int height, ColorFormat format,
                          uint64_t timestamp, std::vector<ZelObject>& objects) override;
  void EstimateFacePose(const uint8_t* pixels, int width, int height, ColorFormat format,
                        uint64_t timestamp, std::vector<ZelObject>& objects) override;
  void EstimateFaceAttribute(const uint8_t* pixels, int width, int height, ColorFormat format,
                             uint64_t timestamp, std::vector<ZelObject>& objects) override;
  // Mask classification: sets each face's type and "faceMask" attribute.
  void EstimateFaceQuality(const uint8_t* pixels, int width, int height, ColorFormat format,
                           uint64_t timestamp, std::vector<ZelObject>& objects) override;
  void EstimateFaceLiveness2D(const uint8_t* pixels, int width, int height, ColorFormat format,
                              uint64_t timestamp, std::vector<ZelObject>& objects) override;
  void VerifyFaceQuality(const uint8_t* pixels, int width, int height, ColorFormat format,
                         uint64_t timestamp, std::vector<ZelObject>& objects) override;
  void VerifyNonFace(const uint8_t* pixels, int width, int height, ColorFormat format,
                     uint64_t timestamp, std::vector<ZelObject>& objects) override;

  const ZelObject* GetPivotFace(uint32_t trackerId) const override;
  void ProcessFaceLiveness2D(const uint8_t* pixels, const uint8_t* unusedPixels, int width,
                             int height, int unusedStride, float scaleX, float scaleY, bool mirror,
                             bool flip, ColorFormat format, uint64_t timestamp,
                             std::vector<ZelObject>& faces) override;
  void SetSimilarityThreshold(float value) override;
  float GetSimilarityThreshold() override;
  void EnableFaceRecognition() override;
  void DisableFaceRecognition() override;
  void SetMountType(const std::string& mount) override;
  void SetSystemConfig(FaceRognitionSystemConfig config) override;
  void SetStrictFilterMode(bool enabled) override;
  void SetIsFilterPersonLinked(bool enabled) override;
  void RefreshFaceTracker() override;
  void RefreshFaceTracker(uint32_t trackerId) override;
  void RefreshFaceTrackerAccessToken() override;
  void EnableFakeFace(bool enabled) override;
  void SetAntiSpoofingAccuracy(const std::string& level) override;
  void SetRecognitionAccuracy(const std::string& level) override;
  void IsEnableFaceUnlock(bool enabled) override;
  void ResetFasProcessTargetFace() override;

  // Region-of-interest pipeline: attributes, recognition and tracking of up
  // to maxRoiFaces faces; the tracked faces are appended to `faces`.
  void ProcessFaceRoI(const uint8_t* pixels, const uint8_t* unusedPixels, int width, int height,
                      int stride, float scaleX, float scaleY, bool mirror, bool flip,
                      ColorFormat format, uint64_t timestamp,
                      std::vector<ZelObject>& faces) override;
  // Keeps the faces with an embedding and recomputes whether each may be used.
  void EvaluateValidityOfFaceEmbeddings(std::vector<ZelObject>& objects);
  // Face unlock: the best face is scored for spoofing, identified and
  // tracked; tracked bonafide faces are appended to `faces`.
  void ProcessFaceUnlock(const uint8_t* pixels, const uint8_t* unusedPixels, int width, int height,
                         int stride, const uint8_t* detectionPixels, int detectionWidth,
                         int detectionHeight, int unused, float scaleX, float scaleY, bool mirror,
                         bool flip, ColorFormat format, uint64_t timestamp,
                         std::vector<ZelObject>& faces) override;
  const uint8_t* GetFasProcessTargetFaceIfAny() override;

  // Face and access databases. The chosen subject of a search, or null when
  // none is a credible match at `threshold`.
  static const RetrievedSubjectInfo* PickBestMatch(
      const std::vector<RetrievedSubjectInfo>& subjects, float threshold);
  // Write the best subject of the face database, and every candidate, into
  // the face's record; or the access token of the best access face.
  void MatchFaceInDB(ZelObject& face);
  void MatchFaceInAccessDB(ZelObject& face);
  // Images that were not enrolled, per subject: (image name, reason).
  using RegistrationRecord =
      std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>>;
  void SaveRegistrationRecord(const std::string& path, const RegistrationRecord& record);

  // Appends each scored face's liveness score to the window of its tracker
  // ID and writes the window's decision into the face's record.
  void UpdateFasResults(std::vector<ZelObject>& faces, uint64_t timestamp);

  double minFace = 0.0;
  int32_t maxFrameWidth = 0;
  int32_t maxFrameHeight = 0;
  bool initialized = false;
  uint32_t maxRoiFaces = 15;
  bool dewarpReady = false;
  EPTZDewarp dewarp;
  EPTZDewarp dewarpLowRes;
  StageFlags stageFlags;
  uint32_t searchTopK = 3;
  float enrollConfidence = 0.69f;
  float confidence = 0.8f;
  float similarityThreshold = 1.35f;
  float accessSimilarityThreshold = 1.45f;
  float strongSimilarityThreshold = 1.35f;
  float largeFaceConfidence = 0.8f;
  // Spoof score, context-model score, attack score, small-face ratio and
  // minimum face ratio.
  std::array<float, 5> spoofThresholds{0.5f, 0.25f, 0.9f, 0.15f, 0.08f};
  float edgeMarginFactor = 0.5f;
  float maskRelaxRoll = 25.0f;
  ZelFaceTracker tracker;
  std::unique_ptr<EnrollDB> faceDB;
  std::unique_ptr<EnrollDB> accessDB;
  std::string enrollModelPath;
  std::unique_ptr<FaceAttrModel> landmarkModel;
  std::unique_ptr<FaceAttrModel> extractorModel;
  std::unique_ptr<FaceAttrModel> ageGenderModel;
  std::unique_ptr<FaceAttrModel> poseModel;
  std::unique_ptr<FaceAttrModel> liveness2DModel;
  std::unique_ptr<FaceAttrModel> livenessContextModel;
  std::unique_ptr<ObjectDetector> attackDetector;
  std::unique_ptr<FaceAttrModel> cropQualityVerifier;
  std::unique_ptr<FaceAttrModel> nonFaceVerifier;
  std::map<uint32_t, ZelFasStatus> fasStatus;
  bool fakeFaceEnabled = false;
  // Flags minSizeFilter, edgeFilter, embeddingQualityCheck, maskDetection,
  // verifyCountFilter, nonFaceFilter and embeddingValidityCheck as built.
  std::array<bool, 7> savedStageFlags{};
  bool faceUnlockEnabled = false;
  bool directRunDetection = false;
  RecognitionLevel recognitionLevel = RecognitionLevel::kNone;
  RecognitionLevel antiSpoofingLevel = RecognitionLevel::kNone;
  int32_t contextScaleCounter = 0;
  float minDetectConfidence = 0.0f;
  int32_t minFaceWidth = 0;
  int32_t minFaceHeight = 0;
  float minFaceWidthRatio = 0.0f;
  float minFaceHeightRatio = 0.0f;
  int32_t minFaceSize = 0;
  PoseLimits poseLimits{0.0f, 0.0f, 0.0f};  // yaw, roll, pitch
  std::map<FaceVerifyType, float> verifyThresholds;
  bool hasNewTargetFace = false;
  int32_t targetFaceId = 0;
  cv::Mat fasTargetFace;
  uint64_t lastFilterStatusLogTime = 0;
  int32_t passCount = 0;
  int32_t smallFaceCount = 0;
  int32_t largePoseCount = 0;
  int32_t missAlignCount = 0;
  int32_t emptyRoiCount = 0;

 private:
  struct UnlockFrame;
  struct RoiFrame;
  void ProcessUnlockFace(UnlockFrame& frame, ZelObject& face);
  void ScoreUnlockSpoofing(const UnlockFrame& frame, ZelObject& face, const cv::Mat& roiCrop,
                           const cv::Mat& contextCrop, const cv::Rect& attackFace);
  void RecogniseUnlockFace(ZelObject& face, const cv::Mat& roiCrop, const cv::Mat& faceCrop,
                           const cv::Rect& cropFace, const cv::Rect& roiRect);
  bool OutputBonafideFaces(const std::vector<ZelObject>& tracked, const cv::Mat& latestRoiCrop,
                           std::vector<ZelObject>& faces);
  void ResetFilterCounters(int32_t pass);
  void LogFilterStatusIfDue(uint64_t timestamp, bool bonafideOutput);
  // A database worth searching: loaded, not empty and consolidated.
  static bool IsSearchable(const EnrollDB* db);
  void PrepareFisheyeDewarp(int width, int height);
  void ProcessRoiFace(const RoiFrame& frame, ZelObject& face);
  // False when a stage drops the face.
  bool RunRoiAttributeStages(const RoiFrame& frame, ZelObject& face, const cv::Mat& roiCrop,
                             const cv::Mat& faceCrop);
  bool ClassifyRoiMask(const RoiFrame& frame, ZelObject& face, const cv::Mat& roiCrop);
  uint32_t CropVerdictFlags(const ZelObject& face) const;
  void RecogniseRoiFace(const RoiFrame& frame, ZelObject& face, cv::Mat roiCrop, cv::Mat faceCrop,
                        const cv::Rect& faceRect, const cv::Rect& faceInRoi,
                        const cv::Rect& roiRect);
  void LoadModels(const std::string& modelPath, float confidence, int count);
  void LogModelSummary() const;
  // The frame of a per-face stage (RGB, BGR or NV12); other formats log
  // `message` and throw "Assertion error.".
  static FaceStageFrame StageFrame(const uint8_t* pixels, int width, int height,
                                   ColorFormat format, const char* message);
  // Aligns each face onto `model`'s template (predicting landmarks first where
  // a face has none) and runs the model on it.
  void RunOnAlignedFaces(FaceAttrModel& model, const FaceStageFrame& frame, bool keepAligned,
                         std::vector<ZelObject>& objects);
  // Runs `model` on the part of each face's box inside the frame.
  static void RunOnClippedBoxes(FaceAttrModel& model, const FaceStageFrame& frame,
                                std::vector<ZelObject>& objects);
  bool PreparePyramidInput(const uint8_t* highPixels, int highWidth, int highHeight, int highStride,
                           const uint8_t* lowPixels, int lowWidth, int lowHeight, int lowStride,
                           ColorFormat format, cv::Rect& region, cv::Mat& input,
                           ColorFormat& inputFormat, bool& cropped);
};

}  // namespace kovis
}  // namespace qoral
