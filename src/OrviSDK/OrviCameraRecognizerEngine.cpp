// Engine set-up of the camera recognizer: preference groups tried in turn, the CPU last; the
// detector, the frame pool and the commit of what was made.
#include <algorithm>
#include <cmath>
#include <new>
#include <thread>
#include <vector>

#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviCameraRecognizer.h"
#include "OrviEngineSupport.h"
#include "OrviSDK/FR_Result.h"
#include "hv_utility/file/path.h"

HVF::HVFFaceAttrConfig OrviRecognizer2DefaultAttrConfig();

namespace {

constexpr int32_t kCameraLastErrorNetwork = 20;
constexpr uint32_t kCameraDefaultWidth = 1920;
constexpr uint32_t kCameraDefaultHeight = 1080;
constexpr uint32_t kCameraFastMinFace = 18;
constexpr uint32_t kCameraDefaultMinFace = 112;
constexpr uint32_t kCameraDefaultFrames = 32;
constexpr int32_t kCameraHostMemory = 1;
constexpr uint64_t kCameraMiB = 1024ull * 1024ull;

// Zero means the side was not configured.
uint32_t CameraSide(uint32_t configured, uint32_t fallback) {
  return configured != 0 ? configured : fallback;
}

}  // namespace

// One set-up attempt for one target; what it made stays in the attempt until the commit, so a
// failure releases it all.
class OrviCameraRecognizer::EngineAttempt {
 public:
  // Both arguments are kept by reference, so the attempt must not outlive the call that supplied
  // them.
  EngineAttempt(OrviCameraRecognizer* recognizer, const FR_CameraRecognizerConfig& config,
                int32_t target)
      : r_(*recognizer), config_(config), target_(target) {}

  int32_t Run();

 private:
  int32_t LoadEngine();
  int32_t PrepareDirectories();
  void BuildDetectorConfig();
  int32_t CheckTarget();
  int32_t CreateDetector();
  int32_t CreateRenderer(std::vector<std::shared_ptr<OndraHelper::HVFFrameRenderer>>* list);
  int32_t CreateRenderers();
  int32_t CreateAllocator();
  void CommitDetectionOnly();
  int32_t LastError() { return lib_ != nullptr ? lib_->OndraGetLastError() : 0; }

  OrviCameraRecognizer& r_;
  const FR_CameraRecognizerConfig& config_;
  const int32_t target_;
  std::vector<int32_t> detectionLevels_;
  // detector_.reserved holds a raw pointer into this string, so it must not change between
  // BuildDetectorConfig and the commit.
  std::string cacheDir_;
  HVF::HVFDetectorConfig detector_{};
  // Members are destroyed in reverse order: on failure the allocator, renderers and detector let
  // go before the engine, and the engine before the library. Keep this declaration order.
  std::shared_ptr<HVOndraLib> lib_;
  std::shared_ptr<HVOndra> engine_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceDetector> detectorObject_;
  std::vector<std::shared_ptr<OndraHelper::HVFFrameRenderer>> imageRenderers_;
  std::vector<std::shared_ptr<OndraHelper::HVFFrameRenderer>> faceImageRenderers_;
  std::vector<std::shared_ptr<OndraHelper::HVFFrameRenderer>> qualityRenderers_;
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> allocator_;
  uint32_t frames_ = kCameraDefaultFrames;
};

// Runs the steps in order and stops at the first result other than FR_OK. The commit comes last,
// so a failed attempt leaves the recognizer's stored detector, renderers and allocator as they
// were.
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
  // A structure smaller than this build's is refused before any engine work; a larger one is
  // accepted.
  if (config_.size < sizeof(FR_CameraRecognizerConfig)) return FR_INCONSISTENT_VERSION;
  int32_t result = LoadEngine();
  if (result == FR_OK) result = PrepareDirectories();
  if (result == FR_OK) {
    BuildDetectorConfig();
    result = CheckTarget();
  }
  if (result == FR_OK) result = CreateRenderers();
  if (result == FR_OK) result = CreateDetector();
  if (result == FR_OK) result = CreateAllocator();
  if (result == FR_OK) CommitDetectionOnly();
  return result;
}

int32_t OrviCameraRecognizer::EngineAttempt::LoadEngine() {
  // Takes the library out of the recognizer; only the commit puts it back. After a failed attempt
  // the member is empty, so the next attempt loads the library again.
  lib_ = std::move(r_.m_spEngineLib);
  if (lib_ == nullptr) lib_ = std::make_shared<HVOndraLib>(r_.m_appBundlePath);
  engine_ = std::make_shared<HVOndra>(lib_);
  // The wrapper object exists either way; its inner engine pointer tells whether creation worked.
  if (engine_->engine != nullptr) return FR_OK;
  ORVI_LOG(ERROR) << "create Ondra library is failed!!";
  return FR_FAIL;
}

int32_t OrviCameraRecognizer::EngineAttempt::PrepareDirectories() {
  r_.m_modelDir = std::string(hv_utility::fileutils::Path(r_.m_appBundlePath) + "model") + "/";
  // Lists the model levels CreateDetector will try, in order. Level 0 tries 1 and then falls back
  // to 2; level 3 uses model level 1 with the fixed sizes set in BuildDetectorConfig. Other
  // values, such as 4, are rejected.
  switch (config_.detectionModelSpeedLevel) {
    case 0:
      detectionLevels_ = {1, 2};
      break;
    case 1:
    case 2:
      detectionLevels_ = {config_.detectionModelSpeedLevel};
      break;
    case 3:
      detectionLevels_ = {1};
      break;
    default:
      return FR_INVALID_ARGUMENT;
  }
  if (!OrviEngineSupport::MakeCacheDataDir(r_.m_appDataPath, &cacheDir_)) return FR_FAIL;
  return FR_OK;
}

// Starts from the recognizer's stored configuration, so a field not overwritten here keeps its
// earlier value; threadCount does so when maxDetectionThreads is 0 or negative.
void OrviCameraRecognizer::EngineAttempt::BuildDetectorConfig() {
  detector_ = r_.m_detectorConfig;
  detector_.inferenceEngine =
      static_cast<HVF::HVF_INFERENCE_ENGINE>(GetDetectorEngineSupport(target_));
  detector_.targetDevice = static_cast<HVF::TargetDevice>(GetDetectorDeviceSupport(target_));
  detector_.gpuId = static_cast<uint8_t>(config_.gpuId);
  detector_.reserved = reinterpret_cast<uint64_t>(cacheDir_.c_str());
  if (config_.maxDetectionThreads > 0) detector_.threadCount = config_.maxDetectionThreads;
  detector_.batchSize = config_.preferredDetectionBatchSize;
  detector_.detectOutputOrder = static_cast<HVF::HVF_DETECT_OUTPUT_ORDER>(
      OndraUtils::ToHVFDetectOutputOrder(config_.detectOutputOrder));
  // Level 3 ignores the configured frame size and minimum face width and uses 1920x1080 with a
  // minimum face of 18.
  if (config_.detectionModelSpeedLevel == 3) {
    detector_.frameWidth = kCameraDefaultWidth;
    detector_.frameHeight = kCameraDefaultHeight;
    detector_.minFaceSize = kCameraFastMinFace;
    return;
  }
  detector_.frameWidth = CameraSide(config_.maxFrameWidth, kCameraDefaultWidth);
  detector_.frameHeight = CameraSide(config_.maxFrameHeight, kCameraDefaultHeight);
  if (config_.minFaceWidthRatio > 0.0f) {
    // A positive ratio takes precedence over minFaceWidth and is taken of the frame width. At
    // width 1920, 0.05 gives 96; 0.01 is first raised to 0.025 and gives 48.
    const float ratio = std::clamp(config_.minFaceWidthRatio, 0.025f, 1.0f);
    detector_.minFaceSize =
        static_cast<uint32_t>(std::lround(static_cast<double>(ratio) * detector_.frameWidth));
  } else {
    detector_.minFaceSize =
        config_.minFaceWidth != 0 ? config_.minFaceWidth : kCameraDefaultMinFace;
  }
}

int32_t OrviCameraRecognizer::EngineAttempt::CheckTarget() {
  // Target 0 is the CPU attempt made after the preference groups.
  if (target_ == 0) return FR_OK;
  // Only the CPU road is built: an accelerator target is refused so that the next group, and
  // at last the CPU, is tried.
  ORVI_LOG(ERROR) << "Inference engine of target preference " << target_
                  << " is not supported on this device!!";
  return FR_INFERENCE_ENGINE_NOT_SUPPORT;
}

int32_t OrviCameraRecognizer::EngineAttempt::CreateDetector() {
  // If every level is skipped below, this starting value is what the error handling sees.
  int32_t result = 33;
  // Levels are tried on a copy, so detector_ takes on a model only once a detector has been
  // created with it.
  HVF::HVFDetectorConfig candidate = detector_;
  for (const int32_t level : detectionLevels_) {
    const int32_t model = OndraUtils::ToHVFDetectionModelSpeedLevel(level);
    // A level that maps to no model is skipped without counting as a failure.
    if (model == 0) continue;
    candidate.faceDetectionModel = static_cast<HVF::HVF_FACE_DETECTION_MODEL>(model);
    // The callback is a plain pointer to the recognizer and keeps nothing alive, so the detector
    // must be released before the recognizer goes away.
    auto object = std::make_shared<OndraHelper::HVFAsyncFaceDetector>(
        engine_, candidate, r_.m_modelDir, static_cast<HVF::FaceDetectorCallback*>(&r_), &result);
    // make_shared returns an object even when its constructor reports a failure, so success is
    // read from result. A failed object is dropped at the end of the round.
    if (result == OndraHelper::kOndraCreated) {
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
  const int32_t lastError = LastError();
  ORVI_LOG(ERROR) << "Fail to create face detector "
                  << "ret = " << result << " lastError = " << lastError;
  // The library's last error is checked before the creation result, so a missing model file is
  // reported as such whatever code the constructor gave.
  if (lastError == kCameraLastErrorNetwork) {
    ORVI_LOG(ERROR) << "Model of detector inference engine is missing!!";
    return FR_RUNTIME_FILE_NOT_COMPLETE;
  }
  if (target_ == 0)
    ORVI_LOG(ERROR) << "Inference engine of detector for CPU device is not supported!!";
  // The general failure code says little by itself, so the engine and device go to a helper that
  // logs and picks the return code; more specific codes are converted directly.
  if (result == OndraHelper::kOndraFailed) {
    return OrviEngineSupport::CovertMemoryErrorLogAndRet(detector_.inferenceEngine,
                                                         detector_.targetDevice);
  }
  ORVI_LOG(ERROR) << "hrEngine:" << result;
  return OndraUtils::ToFRResult(result);
}

// Appends one renderer to the list, or leaves the list unchanged on failure. A failure comes back
// as the raw creation code, not an FR code, so CreateRenderers converts it with ToFRResult.
int32_t OrviCameraRecognizer::EngineAttempt::CreateRenderer(
    std::vector<std::shared_ptr<OndraHelper::HVFFrameRenderer>>* list) {
  HVF::HVFConfig config{};
  config.inferenceEngine =
      static_cast<HVF::HVF_INFERENCE_ENGINE>(GetRendererEngineSupport(target_));
  config.gpuId = static_cast<uint8_t>(config_.gpuId);
  const uint32_t width = CameraSide(config_.maxFrameWidth, kCameraDefaultWidth);
  const uint32_t height = CameraSide(config_.maxFrameHeight, kCameraDefaultHeight);
  // Starts as failed, so a result the constructor left untouched would not pass for success.
  int32_t result = OndraHelper::kOndraFailed;
  auto renderer =
      std::make_shared<OndraHelper::HVFFrameRenderer>(engine_, config, width, height, &result);
  if (result != OndraHelper::kOndraCreated) return result;
  list->push_back(std::move(renderer));
  return FR_OK;
}

int32_t OrviCameraRecognizer::EngineAttempt::CreateRenderers() {
  // The image and face-image renderers are both required. Each list gets one entry, and
  // InitializeDispatcher sizes the matching pools by these lists, so each pool has one worker.
  int32_t result = CreateRenderer(&imageRenderers_);
  if (result == FR_OK) result = CreateRenderer(&faceImageRenderers_);
  if (result != FR_OK) return OndraUtils::ToFRResult(result);
  if (r_.m_qualityVerifierEnabled) return FR_OK;
  // Without the verifier the recognizer checks quality itself, one renderer per worker.
  const uint32_t threads = std::thread::hardware_concurrency();
  // At most four: 16 hardware threads give 4, 2 give 2, and an unknown count, reported as 0, gives
  // 1.
  const uint32_t wanted = threads == 0 ? 1 : std::min<uint32_t>(threads, 4);
  for (uint32_t i = 0; i < wanted; ++i) {
    const int32_t code = CreateRenderer(&qualityRenderers_);
    // A failure does not stop the loop; the last failing code is kept in case no renderer can be
    // made.
    if (code != FR_OK) result = code;
  }
  // One quality renderer is enough. If four are wanted and three fail, the attempt goes on with
  // one and the quality-check pool gets one worker.
  return qualityRenderers_.empty() ? OndraUtils::ToFRResult(result) : FR_OK;
}

int32_t OrviCameraRecognizer::EngineAttempt::CreateAllocator() {
  // One frame per configured camera, or 32 when no camera count is given.
  frames_ = config_.maxNumOfCameras != 0 ? config_.maxNumOfCameras : kCameraDefaultFrames;
  NVCUDALib cuda;
  const int32_t result = OrviEngineSupport::CreateFrameAllocator(
      engine_, kCameraHostMemory, cuda, 0, CameraSide(config_.maxFrameWidth, kCameraDefaultWidth),
      CameraSide(config_.maxFrameHeight, kCameraDefaultHeight), frames_, allocator_.put());
  cuda.Close();
  // Run commits only on exactly FR_OK, so a positive success code is folded into it.
  return result > 0 ? FR_OK : result;
}

// Hands the attempt's objects to the recognizer once every creating step has succeeded, and resets
// the feature data to detection only.
void OrviCameraRecognizer::EngineAttempt::CommitDetectionOnly() {
  r_.m_featureSchemes.clear();
  r_.m_advancedFeatureSchemes.clear();
  r_.m_featureType = r_.m_featureSubType = 0;
  r_.m_advancedFeatureType = r_.m_advancedFeatureSubType = 0;
  // The cache folder string dies with the attempt; the stored configuration must not point at it.
  detector_.reserved = 0;
  r_.m_detectorConfig = detector_;
  r_.m_extractorConfigs.fill(OrviRecognizer2DefaultAttrConfig());
  r_.m_fastDetection = config_.detectionModelSpeedLevel == 3;
  r_.m_features = kFeatureDetection;
  r_.m_hasMaskIdExtractor = r_.m_hasAdvancedMaskIdExtractor = false;
  r_.m_hasQualityExtractor = r_.m_hasMaskQualityExtractor = false;
  r_.m_gpuEnabled = false;
  r_.m_frameMemoryKind = kCameraHostMemory;
  r_.m_frameCount = r_.m_maxFrameCount = frames_;
  r_.m_frameAllocator = allocator_;
  r_.m_spFaceDetector = std::move(detectorObject_);
  r_.m_imageExtractRenderers = std::move(imageRenderers_);
  r_.m_faceImageExtractRenderers = std::move(faceImageRenderers_);
  // Detection alone never checks quality.
  if (config_.extractionModelSpeedLevel == -1) qualityRenderers_.clear();
  // The list may be empty here; InitializeDispatcher still makes one quality-check worker, because
  // it takes at least 1.
  r_.m_qualityCheckRenderers = std::move(qualityRenderers_);
  // The engine is replaced after the detector and renderers, so earlier ones are let go while the
  // recognizer still holds their engine.
  r_.m_spEngine = std::move(engine_);
  r_.m_spEngineLib = std::move(lib_);
}

// Makes one attempt on the stack, so whatever was not committed is released on return or while an
// exception unwinds. Only std::bad_alloc becomes a result code; other exceptions pass through.
int32_t OrviCameraRecognizer::InitializeInferenceEngine(const FR_CameraRecognizerConfig& config,
                                                        int32_t target) {
  try {
    EngineAttempt attempt(this, config, target);
    return attempt.Run();
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
}

// Tries the preference groups in table order and then the CPU. Preference 0x14 gives target 0x10
// from the first group and 0x4 from the last; CheckTarget refuses both, so target 0 follows.
int32_t OrviCameraRecognizer::InitializeInferenceEngine(const FR_CameraRecognizerConfig& config) {
  struct Group {
    int32_t bits;
    // Whether running out of memory also leads to the next group; elsewhere it ends the search.
    bool outOfMemoryMovesOn;
  };
  static const Group kCameraGroups[] = {{0x98, true},    {0x2100, false}, {0x30000, false},
                                        {0xc600, false}, {0x1800, false}, {0x4, true}};
  for (const Group& group : kCameraGroups) {
    // Only this group's bits become the target, so several preferences within a group share one
    // attempt.
    const int32_t bits = config.preference & group.bits;
    if (bits == 0) continue;
    const int32_t result = InitializeInferenceEngine(config, bits);
    ORVI_LOG(VERBOSE) << "Preference = " << config.preference << ", Return code = " << result;
    const bool moveOn = result == FR_INFERENCE_ENGINE_NOT_SUPPORT ||
                        (group.outOfMemoryMovesOn && result == FR_OUT_OF_MEMORY);
    // Success and other errors end the search here, and the result is returned unchanged.
    if (!moveOn) return result;
  }
  // A preference that matches no group, such as 0, comes straight here.
  const int32_t result = InitializeInferenceEngine(config, 0);
  ORVI_LOG(VERBOSE) << "Preference = " << 0 << ", Return code = " << result;
  return result > 0 ? FR_OK : result;
}

void OrviCameraRecognizer::ReleaseEngineObjects() { m_spFaceDetector.reset(); }

// Drops the detector first, since it was created on the engine and calls back into this object,
// then the allocator, and the engine reference last. The library member is kept, so a later
// LoadEngine can reuse it.
void OrviCameraRecognizer::FinalizeInferenceEngine() {
  ReleaseEngineObjects();
  m_frameAllocator = nullptr;
  m_featureSchemes.clear();
  m_advancedFeatureSchemes.clear();
  m_featureType = m_featureSubType = 0;
  m_advancedFeatureType = m_advancedFeatureSubType = 0;
  m_hasMaskIdExtractor = m_hasAdvancedMaskIdExtractor = false;
  m_hasQualityExtractor = m_hasMaskQualityExtractor = false;
  m_frameMemoryKind = 0;
  m_features = 0;
  m_spEngine.reset();
}

// Works out frame counts for a GPU pool from the memory figures alone, without allocating:
// maxFrames is the count that must fit in free memory, limitFrames how far the pool may grow.
OrviCameraRecognizer::GpuPoolPlan OrviCameraRecognizer::PlanGpuFramePool(
    uint64_t freeBytes, uint64_t totalBytes, bool totalKnown, uint32_t width, uint32_t height,
    uint32_t cameras) {
  GpuPoolPlan plan;
  const uint64_t w = CameraSide(width, kCameraDefaultWidth);
  const uint64_t h = CameraSide(height, kCameraDefaultHeight);
  // Two frames per camera, capped at 32: 5 cameras give 10, 20 give 32, and an unset count gives
  // 32.
  plan.maxFrames = cameras != 0 ? std::min<uint32_t>(2 * std::min<uint32_t>(cameras, 16), 32) : 32;
  const uint64_t limit = cameras != 0 ? 8ull * cameras : 3072ull;
  plan.limitFrames = plan.maxFrames;
  // Without a known total, neither the free-memory check nor the reserve applies, and limitFrames
  // stays at maxFrames.
  if (!totalKnown) return plan;
  // At 1920x1080 this is 12,441,600 bytes, so 32 frames need 398,131,200.
  const uint64_t frameBytes = w * h * 6;
  const uint64_t needed = plan.maxFrames * frameBytes;
  if (freeBytes < needed) {
    plan.result = FR_OUT_OF_MEMORY;
    return plan;
  }
  const uint64_t totalMiB = totalBytes / kCameraMiB;
  if (totalMiB >= 6145) {
    // The reserved share shrinks with the square of the card's size and stops at 5 percent: 12288
    // MiB gives x = 2 and 10 percent, 24576 MiB gives x = 4, where 2.5 is raised to 5. Smaller
    // cards keep the plan's initial percentage.
    const double x = static_cast<double>(totalMiB) / 6144.0;
    plan.reservePercent = std::max<uint32_t>(static_cast<uint32_t>(40.0 / x / x), 5);
  }
  const uint64_t reserve = totalBytes / 100 * plan.reservePercent;
  // The values are unsigned, so a reserve above the free memory must give 0 instead of wrapping
  // round.
  plan.usableBytes = reserve < freeBytes ? freeBytes - reserve : 0;
  // With 12 GiB in total, 8 GiB free and 1920x1080 frames, 586 frames fit: 5 cameras are limited
  // to 40, an unset count gets 586. If the needed frames do not fit in the usable part,
  // limitFrames stays at maxFrames.
  if (needed < plan.usableBytes) {
    plan.limitFrames =
        static_cast<uint32_t>(std::min<uint64_t>(limit, plan.usableBytes / frameBytes));
  }
  return plan;
}
