/*
 * Checks the photo quality of faces already located in a still image and reports which requested
 * checks failed. Detect validates the request and, under the API mutex, lets FillCallerRecords
 * reset the records and call DetectQuality. That method turns the check bits into engine switches
 * with ToCheckingConfig, runs the worker and passes each verdict to MapVerdict, which needs the
 * same check bits again because the engine's switches are coarser than the request's bits.
 */
#include "OrviQualityDetector2.h"

#include <cmath>
#include <limits>

#include "OndraUtils.h"
#include "OrviSDK/FR_Result.h"

namespace {

constexpr char kQualityEngineKey[] = "FaceQualityDetector::SetInferenceEnginOption";
constexpr uint32_t kQualityResultSize = sizeof(FR_QualityDetectResult);
// This bit is tested in the engine's issue flags, not in the occlusion reasons, and is folded into
// the occlusion bit of the public record.
constexpr uint32_t kQualityEyebrowsInvisible = 0x100;
// Keeps bits 1 to 8 of the occlusion reasons: 0x3FF becomes 0x1FE, losing bit 0 and bit 9.
constexpr int32_t kQualityOcclusionMask = 0x1FE;
// Stands in for a negative minimum level in the request, so levels 0 and 1 then fail and level 2
// passes.
constexpr int32_t kQualityDefaultThreshold = 2;
constexpr int32_t kQualityGlassesFound = 2;
// Issue bits of the engine that pass into failedChecks unchanged.
constexpr uint32_t kQualityCopiedIssues = FR_QUALITY_CHECK_FACE_SIZE | FR_QUALITY_CHECK_LIGHTING |
                                          FR_QUALITY_CHECK_EYES_SHUT | FR_QUALITY_CHECK_FACE_ANGLE |
                                          FR_QUALITY_CHECK_GRAYSCALE;

constexpr OrviStillImageTexts kQualityTexts{
    "Fail to create quality detector ", "Model of quality detector engine is missing!!",
    "Inference engine of quality detector for CPU device is not supported!!",
    "Create Face Quality Verifier success."};

// Blanks a record before an answer exists. The NaN values make the two reserved floats
// distinguishable from a computed 0.
void QualityReset(FR_QualityDetectResult* record) {
  *record = FR_QualityDetectResult{};
  record->size = kQualityResultSize;
  record->reserved1 = std::numeric_limits<float>::quiet_NaN();
  record->reserved2 = std::numeric_limits<float>::quiet_NaN();
}

// A value the engine could not compute reads as 0.
float QualityFinite(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

const char* OrviQualityDetector2::EngineOptionKey() { return kQualityEngineKey; }

const OrviStillImageTexts& OrviQualityDetector2::WorkerTexts() { return kQualityTexts; }

HVF::HVFFaceQualityConfig OrviQualityDetector2::WorkerConfig(
    const OrviStillImageSettings& settings) {
  // The worker is built with every one of these analyses enabled, because the checks are chosen
  // later, per request, through ToCheckingConfig.
  HVF::HVFFaceQualityConfig config{};
  config.frame_width = settings.FrameWidth();
  config.frame_height = settings.FrameHeight();
  config.fast_blur_mode = false;
  config.enable_occlusion = config.enable_eye = config.enable_angle = true;
  config.enable_quality_level = config.enable_blur = config.enable_gray = true;
  config.enable_face_size = config.enable_exposure = true;
  return config;
}

int32_t OrviQualityDetector2::Detect(const FR_QualityDetectConfig* config, const FR_Image* image,
                                     FR_QualityDetectResult* results) {
  // The size of each struct is tested before its remaining fields, so a shorter layout is rejected
  // before a field beyond its end could be read.
  if (config == nullptr || results == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < sizeof(FR_QualityDetectConfig)) return FR_INCONSISTENT_VERSION;
  if (image == nullptr) return FR_INVALID_ARGUMENT;
  if (image->size < sizeof(FR_Image)) return FR_INCONSISTENT_VERSION;
  if (image->width == 0 || image->height == 0 || image->pixelFormat == 0) {
    return FR_INVALID_ARGUMENT;
  }
  // With faceCount 0 one record is still handed to FillCallerRecords, and the array pointers may
  // be null; DetectQuality then refuses the zero count itself.
  const uint32_t count = config->faceCount != 0 ? config->faceCount : 1;
  if (config->faceCount != 0 &&
      (config->faceInfos == nullptr || config->faceLandmarks == nullptr)) {
    return FR_INVALID_ARGUMENT;
  }
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  return OrviStillImageEngine::FillCallerRecords(results, count, QualityReset,
                                                 [&](std::vector<FR_QualityDetectResult>* scratch) {
                                                   return DetectQuality(image, config, scratch);
                                                 });
}

int32_t OrviQualityDetector2::DetectQuality(const FR_Image* image,
                                            const FR_QualityDetectConfig* config,
                                            std::vector<FR_QualityDetectResult>* results) {
  if (m_spWorker == nullptr) return FR_NOT_INIT;
  if (image == nullptr || image->data == nullptr || config == nullptr) return FR_INVALID_ARGUMENT;
  if (config->faceCount == 0) return FR_INVALID_ARGUMENT;
  if (config->faceInfos == nullptr || config->faceLandmarks == nullptr) return FR_INVALID_ARGUMENT;
  const uint32_t count = config->faceCount;
  const uint32_t checks = config->qualityChecks;
  const HVF::HVFFaceQualityCheckingConfig checking = ToCheckingConfig(checks);
  // Only a negative minimum selects the default. An explicit 0 is kept, and then only a negative
  // level falls below it.
  const int32_t threshold =
      config->minQualityLevel < 0 ? kQualityDefaultThreshold : config->minQualityLevel;
  return m_engine.DetectFaces<HVF::FR_QualityDetectResult>(
      *image, count, config->faceInfos, config->faceLandmarks, "verdicts",
      [&](const OrviStillImageFrame& frame, std::vector<HVF::FR_QualityDetectResult>* verdicts) {
        // Gives the worker a vector that already holds one slot per face.
        verdicts->resize(count);
        return m_spWorker->Detect(checking, frame.native, frame.boxes.data(), count, verdicts);
      },
      [&](const HVF::FR_QualityDetectResult& verdict) {
        return MapVerdict(verdict, checks, threshold);
      },
      results);
}

// Glasses have no switch of their own, so asking for them alone also turns on occlusion checking.
// MapVerdict sorts the two apart afterwards.
HVF::HVFFaceQualityCheckingConfig OrviQualityDetector2::ToCheckingConfig(uint32_t checks) {
  HVF::HVFFaceQualityCheckingConfig checking{};
  checking.check_occlusion =
      (checks & (FR_QUALITY_CHECK_OCCLUSION | FR_QUALITY_CHECK_GLASSES)) != 0;
  checking.check_eye = (checks & FR_QUALITY_CHECK_EYES_SHUT) != 0;
  checking.check_angle = (checks & FR_QUALITY_CHECK_FACE_ANGLE) != 0;
  checking.check_quality_level = (checks & FR_QUALITY_CHECK_QUALITY_LEVEL) != 0;
  checking.check_blur = (checks & FR_QUALITY_CHECK_BLUR) != 0;
  checking.check_gray = (checks & FR_QUALITY_CHECK_GRAYSCALE) != 0;
  checking.check_face_size = (checks & FR_QUALITY_CHECK_FACE_SIZE) != 0;
  checking.check_exposure = (checks & FR_QUALITY_CHECK_LIGHTING) != 0;
  return checking;
}

void OrviQualityDetector2::GetBlurQuality(int32_t engineLevel, bool* blurred, int32_t* level) {
  *blurred = engineLevel == 0;
  *level = engineLevel == 0 || engineLevel == 1 ? engineLevel : 2;
}

// Builds the public record from one verdict. With only the glasses check requested and both
// glasses and occlusion flagged by the engine, failedChecks gets the glasses bit but not the
// occlusion bit, unless the eyebrow bit is set too.
FR_QualityDetectResult OrviQualityDetector2::MapVerdict(const HVF::FR_QualityDetectResult& verdict,
                                                        uint32_t checks, int32_t threshold) {
  FR_QualityDetectResult out{};
  out.size = kQualityResultSize;
  out.yaw = QualityFinite(verdict.yaw);
  out.pitch = QualityFinite(verdict.pitch);
  out.roll = QualityFinite(verdict.roll);
  // A level of -1 marks a check that was not requested, which keeps it apart from a real level 0.
  out.qualityLevel = out.qualityLevel2 = -1;
  out.blurLevel = out.blurLevel2 = -1;
  const auto issues = static_cast<uint32_t>(verdict.issue_flags);
  // These bits are not compared with the requested checks here; what the engine flags is what the
  // caller sees.
  out.failedChecks = issues & kQualityCopiedIssues;
  // Invisible eyebrows count as occlusion even when occlusion was not asked for.
  if (((issues & FR_QUALITY_CHECK_OCCLUSION) != 0 && (checks & FR_QUALITY_CHECK_OCCLUSION) != 0) ||
      (issues & kQualityEyebrowsInvisible) != 0) {
    out.failedChecks |= FR_QUALITY_CHECK_OCCLUSION;
  }
  if ((issues & FR_QUALITY_CHECK_GLASSES) != 0 && (checks & FR_QUALITY_CHECK_GLASSES) != 0) {
    out.failedChecks |= FR_QUALITY_CHECK_GLASSES;
    out.glassesLevel = kQualityGlassesFound;
  }
  // The details follow the request alone, so they can be filled in even when the occlusion bit of
  // failedChecks stays clear.
  if ((checks & FR_QUALITY_CHECK_OCCLUSION) != 0) {
    out.occlusionDetails = static_cast<uint32_t>(verdict.occlusion_reasons & kQualityOcclusionMask);
  }
  if ((checks & FR_QUALITY_CHECK_QUALITY_LEVEL) != 0) {
    out.qualityScore = out.qualityScore2 = QualityFinite(verdict.quality_score);
    out.qualityLevel = out.qualityLevel2 = OndraUtils::ToFaceQualityLevel(verdict.quality_level);
    // The comparison uses the converted public level, not the raw engine value. With threshold 2,
    // level 1 fails and level 2 passes.
    if (out.qualityLevel < threshold) out.failedChecks |= FR_QUALITY_CHECK_QUALITY_LEVEL;
  }
  if ((checks & FR_QUALITY_CHECK_BLUR) != 0) {
    bool blurred = false;
    // Only engine level 0 sets the failure bit; level 1 is reported as blurLevel 1 but still
    // passes.
    GetBlurQuality(verdict.blur_level, &blurred, &out.blurLevel);
    out.blurLevel2 = out.blurLevel;
    if (blurred) out.failedChecks |= FR_QUALITY_CHECK_BLUR;
  }
  return out;
}
