/*
 * Judges the eyes of faces the caller has already located in a still image, with one record for
 * each face. Detect checks the request, takes the API mutex and gives FillCallerRecords two steps:
 * one that blanks a record and one that computes the answers into a scratch vector. The computing
 * step, DetectEyeRegionFeature, runs the worker through the shared still-image engine and converts
 * each answer with MapFeatures. Without a worker it answers FR_NOT_INIT.
 */
#include "OrviEyeRegionFeatureDetector.h"

#include <cmath>

#include "OrviSDK/FR_Result.h"

namespace {

constexpr char kEyeRegionEngineKey[] = "FaceEyeRegionFeatureExtractor::SetInferenceEnginOption";
constexpr uint32_t kEyeRegionResultSize = sizeof(FR_EyeRegionFeatureDetectResult);
constexpr int32_t kEyeRegionModelId = 14;
constexpr int32_t kEyeRegionLandmarkModel = 3;
// The bound is inclusive: a score of 0.5 counts as closed, 0.49 does not.
constexpr float kEyeRegionClosedFrom = 0.5f;

constexpr OrviStillImageTexts kEyeRegionTexts{
    "Fail to create eye region feature detector ",
    "Model of eye region feature detector engine is missing!!",
    "Inference engine of eye region feature detector for CPU device is not supported!!",
    "Create Orvi Eye Region Feature extractor success."};

// A probability the engine could not compute reads as 0 (not closed).
float EyeRegionFinite(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

const char* OrviEyeRegionFeatureDetector::EngineOptionKey() { return kEyeRegionEngineKey; }

const OrviStillImageTexts& OrviEyeRegionFeatureDetector::WorkerTexts() { return kEyeRegionTexts; }

HVF::HVFFaceAttrConfig OrviEyeRegionFeatureDetector::WorkerConfig(
    const OrviStillImageSettings& /*settings*/) {
  // The settings have no influence here; fields not assigned below keep their value-initialized
  // state.
  HVF::HVFFaceAttrConfig config{};
  config.feature_model_id = kEyeRegionModelId;
  config.normalize_feature = true;
  config.enable_three_class = config.use_masked_models = config.use_masked_pose = true;
  config.landmark_model_id = kEyeRegionLandmarkModel;
  return config;
}

int32_t OrviEyeRegionFeatureDetector::Detect(const FR_EyeRegionFeatureDetectConfig* config,
                                             const FR_Image* image,
                                             FR_EyeRegionFeatureDetectResult* results) {
  // Each struct's size is checked before its other fields are read, so a caller built with a
  // shorter layout is refused before fields it may not have are touched.
  if (config == nullptr || results == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < sizeof(FR_EyeRegionFeatureDetectConfig)) return FR_INCONSISTENT_VERSION;
  if (image == nullptr) return FR_INVALID_ARGUMENT;
  if (image->size < sizeof(FR_Image)) return FR_INCONSISTENT_VERSION;
  if (image->width == 0 || image->height == 0 || image->pixelFormat == 0) {
    return FR_INVALID_ARGUMENT;
  }
  // A request for zero faces still presents one record to FillCallerRecords, while
  // DetectEyeRegionFeature refuses that same count with FR_INVALID_ARGUMENT.
  const uint32_t count = config->faceCount != 0 ? config->faceCount : 1;
  if (config->faceCount != 0 && config->faceInfos == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  return OrviStillImageEngine::FillCallerRecords(
      results, count,
      [](FR_EyeRegionFeatureDetectResult* record) {
        *record = FR_EyeRegionFeatureDetectResult{};
        record->size = kEyeRegionResultSize;
      },
      [&](std::vector<FR_EyeRegionFeatureDetectResult>* scratch) {
        return DetectEyeRegionFeature(image, config, scratch);
      });
}

int32_t OrviEyeRegionFeatureDetector::DetectEyeRegionFeature(
    const FR_Image* image, const FR_EyeRegionFeatureDetectConfig* config,
    std::vector<FR_EyeRegionFeatureDetectResult>* results) {
  // Repeats part of Detect's checks and adds those for pixel data and landmarks, so that the
  // engine call below has every input it dereferences or passes on.
  if (m_spWorker == nullptr) return FR_NOT_INIT;
  if (image == nullptr || image->data == nullptr || config == nullptr) return FR_INVALID_ARGUMENT;
  if (config->faceCount == 0) return FR_INVALID_ARGUMENT;
  if (config->faceInfos == nullptr || config->faceLandmarks == nullptr) return FR_INVALID_ARGUMENT;
  const uint32_t count = config->faceCount;
  return m_engine.DetectFaces<HVF::FaceEyeRegionFeatures>(
      *image, count, config->faceInfos, config->faceLandmarks, "answers",
      [&](const OrviStillImageFrame& frame, std::vector<HVF::FaceEyeRegionFeatures>* features) {
        return m_spWorker->Detect(frame.native, frame.boxes.data(), count, features);
      },
      [](const HVF::FaceEyeRegionFeatures& features) { return MapFeatures(features); }, results);
}

// The overall flag and the two per-region flags come from separate engine outputs, so they need
// not agree. Scores are cleaned before the comparison: a NaN becomes 0 and gives "not closed",
// while 0.7 gives a closed flag of 1.
FR_EyeRegionFeatureDetectResult OrviEyeRegionFeatureDetector::MapFeatures(
    const HVF::FaceEyeRegionFeatures& features) {
  FR_EyeRegionFeatureDetectResult out{};
  out.size = kEyeRegionResultSize;
  out.eyesOpen = features.eyes_open ? 1 : 0;
  out.eyeClosedScore1 = EyeRegionFinite(features.first_patch_scores[0]);
  out.eyeClosedScore2 = EyeRegionFinite(features.second_patch_scores[0]);
  out.eyeClosed1 = out.eyeClosedScore1 >= kEyeRegionClosedFrom ? 1 : 0;
  out.eyeClosed2 = out.eyeClosedScore2 >= kEyeRegionClosedFrom ? 1 : 0;
  return out;
}
