// Engine set-up of the camera recognizer: preference groups tried in turn, the CPU last; the
// target checks, the engine workers, the feature schemes, the frame pool and the commit of what
// was made.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "ErrorMessage.h"
#include "FaceUtils.h"
#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviCameraRecognizer.h"
#include "OrviEngineSupport.h"
#include "OrviSDK/FR_Result.h"
#include "OrviVideoFrameAllocator.h"
#include "hv_utility/file/path.h"

HVF::HVFFaceAttrConfig OrviRecognizer2DefaultAttrConfig();

namespace {

constexpr int32_t kCameraNothingTried = 33;
constexpr uint32_t kCameraDefaultWidth = 1920;
constexpr uint32_t kCameraDefaultHeight = 1080;
constexpr uint32_t kCameraFastMinFace = 18;
constexpr uint32_t kCameraDefaultMinFace = 112;
constexpr uint32_t kCameraDefaultFrames = 32;
constexpr int32_t kCameraHostMemory = 1;
constexpr int32_t kCameraGpuMemory = 2;
constexpr uint64_t kCameraMiB = 1024ull * 1024ull;
constexpr int32_t kCameraFirstExtractionLevel = 24;
constexpr int32_t kCameraLastExtractionLevel = 10;
// Extractor bits of the engines that run only the identity models.
constexpr int32_t kCameraIdentityOnlyBits = 0x2000 | 0x20000 | 0x1000;
constexpr int32_t kCameraTrackingMode = 0x20;
constexpr int32_t kCameraMaskedModels = 0x40;
constexpr int32_t kCameraAsyncDetectorToo = 0x1000000;

// Where each extractor configuration is kept.
enum CameraExtractorSlot {
  kCameraFeatureConfig,
  kCameraAdvancedConfig,
  kCameraPoseConfig,
  kCameraMaskPoseConfig,
  kCameraMaskOcclusionConfig,
  kCameraAttrConfig,
  kCameraMaskAttrConfig,
  kCameraMaskFeatureConfig,
  kCameraAdvancedMaskFeatureConfig,
};

uint32_t CameraSide(uint32_t configured, uint32_t fallback) {
  return configured != 0 ? configured : fallback;
}

bool CameraHasMaskModel(int32_t level) {
  return OndraUtils::ToHVFMaskExtractionModelSpeedLevel(level) != 0;
}

// Candidate extraction levels of a configured level: 0 on failure.
int32_t CameraExtractionLevels(int32_t level, std::vector<int32_t>* levels) {
  if (level == 0) {
    for (int32_t l = kCameraFirstExtractionLevel; l >= kCameraLastExtractionLevel; --l) {
      levels->push_back(l);
    }
    return FR_OK;
  }
  if (level >= 10 && level <= 24) {
    levels->push_back(level);
    return FR_OK;
  }
  if (level >= 1 && level <= 9) return FR_NOT_SUPPORT_DEPRECATED;
  return FR_INVALID_ARGUMENT;
}

// The model name a worker reports, always terminated.
std::string CameraModelName(const HVF::FaceAttrParameter* parameter) {
  const char* name = parameter->model_name;
  return std::string(name, strnlen(name, sizeof(parameter->model_name)));
}

// What a failed worker logs: the text for a missing model file and the one for the CPU.
struct CameraWorkerTexts {
  const char* missing;
  const char* cpu;
};

}  // namespace

// One set-up attempt for one target; what it made stays in the attempt until the commit, so a
// failure releases it all.
class OrviCameraRecognizer::EngineAttempt {
 public:
  EngineAttempt(OrviCameraRecognizer* recognizer, const FR_CameraRecognizerConfig& config,
                int32_t target)
      : r_(*recognizer), config_(config), target_(target) {}

  int32_t Run();

 private:
  int32_t LoadEngine();
  int32_t PrepareDirectories();
  void BuildDetectorConfig();
  int32_t ComputeExtraction();
  void BuildExtractorConfigs();
  HVF::HVFFaceAttrConfig ExtractorConfig(int32_t engineType, int32_t threads, uint32_t batch);
  int32_t CheckTarget();
  int32_t CheckGpu();
  int32_t CheckCpu();
  int32_t CheckVpu();
  int32_t QueryVpu(HVF::TargetDevice device, uint32_t* count);
  int32_t CheckEngines();
  int32_t BuildAccelerated();
  int32_t CreateWorkers();
  int32_t CreateAttributeWorkers();
  int32_t CreateTracker();
  int32_t CreateDetector();
  int32_t CreateFeatureExtractor();
  int32_t AddFeatureScheme(const HVF::FaceAttrParameter* parameter,
                           const HVF::HVFFaceFeatureInfo* info, int32_t level);
  int32_t CreateMaskFeatureExtractor();
  // An identity extractor of the first of `levels` whose model the engine can make, logging each
  // level that failed; null after all failed. `candidate` keeps the last model tried, `*result`
  // the last engine code, and `*level` the level chosen.
  std::shared_ptr<OndraHelper::HVFAsyncFaceIdAttrExtractor> CreateIdExtractor(
      const std::vector<int32_t>& levels, const char* modelKind, const char* engineLabel,
      HVF::HVFFaceAttrConfig* candidate, int32_t* level, int32_t* result);
  // A mask identity extractor of `config`; null after logging the failure, with `*failure` the
  // result code of the set-up.
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskIdAttrExtractor> CreateMaskIdExtractor(
      const HVF::HVFFaceAttrConfig& config, const char* modelKind, const char* failedText,
      const char* cpu, int32_t* failure);
  int32_t CreateAdvancedExtractors();
  // The advanced models (a non-empty model kind) answer through callbacks of their own, so that
  // their results find the advanced tasks.
  OndraHelper::HVFFaceIdAttrExtractorCallback* IdCallback(const char* modelKind) const {
    if (modelKind[0] != '\0') return &r_.m_advancedIdCallbacks;
    return &r_;
  }
  OndraHelper::HVFFaceMaskIdAttrExtractorCallback* MaskIdCallback(const char* modelKind) const {
    if (modelKind[0] != '\0') return &r_.m_advancedIdCallbacks;
    return &r_;
  }
  int32_t CreateQualityWorkers();
  int32_t CreateQualityRenderers();
  int32_t CreateRenderer(std::vector<std::shared_ptr<OndraHelper::HVFFrameRenderer>>* list);
  int32_t CreateAllocator();
  int32_t CreateGpuAllocator();
  int32_t MakeAllocator(const FR_VideoFrameAllocatorConfig& config);
  void Commit();
  void CommitDetectionOnly();
  void CommitCommon();

  template <class Wrapper>
  int32_t CreateWorker(const HVF::HVFFaceAttrConfig& config, const CameraWorkerTexts& texts,
                       std::shared_ptr<Wrapper>* out);
  // The failure rule of the detector and the extractors: a missing model file, the CPU text, a
  // memory failure, else the engine code.
  int32_t CreationFailure(int32_t code, int32_t lastError, const HVF::HVFConfig& config,
                          const char* missing, const char* cpu);
  int32_t Refuse(const char* device) {
    ORVI_LOG(ERROR) << LOG::generateLogMessage(FR_INFERENCE_ENGINE_NOT_SUPPORT, true, device);
    return FR_INFERENCE_ENGINE_NOT_SUPPORT;
  }
  int32_t Probe(const HVF::HVFConfig& config) {
    return engine_->ProbeInferenceEngine(&config, r_.m_modelDir.c_str());
  }
  // Reading the engine's last error clears it: read it once per failure.
  int32_t LastError() { return lib_ != nullptr ? lib_->OndraGetLastError() : 0; }

  OrviCameraRecognizer& r_;
  const FR_CameraRecognizerConfig& config_;
  const int32_t target_;
  std::vector<int32_t> detectionLevels_;
  std::vector<int32_t> extractionLevels_;
  std::vector<int32_t> advancedLevels_;
  bool extraction_ = false;
  bool masked_ = false;
  int32_t chosenLevel_ = 0;
  int32_t chosenAdvancedLevel_ = 0;
  std::string cacheDir_;
  HVF::HVFDetectorConfig detector_{};
  HVF::HVFTrackerConfig tracker_{};
  std::array<HVF::HVFFaceAttrConfig, 9> extractors_{};
  HVF::HVFFaceAttrConfig qualityExtractor_{};
  HVF::HVFFaceQualityConfig qualityVerifier_{};
  int32_t memoryKind_ = kCameraHostMemory;
  bool gpuAccepted_ = false;
  bool vpuAccepted_ = false;
  uint32_t vpuCount_ = 0;
  uint8_t vpuDevice_ = 2;
  std::array<bool, kHardwareFlagCount> hardware_{};
  uint32_t features_ = 0;
  std::shared_ptr<HVOndraLib> lib_;
  std::shared_ptr<HVOndra> engine_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceDetector> detectorObject_;
  std::shared_ptr<OndraHelper::HVFFaceTracker> trackerObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceIdAttrExtractor> featureObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceIdAttrExtractor> advancedObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskIdAttrExtractor> maskFeatureObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskIdAttrExtractor> advancedMaskObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFacePoseExtractor> poseObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskPoseExtractor> maskPoseObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskOcclusionExtractor> maskOcclusionObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceAttrExtractor> attrObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskAttrExtractor> maskAttrObject_;
  std::shared_ptr<OndraHelper::HVFAsyncQualityVerifier> verifierObject_;
  std::shared_ptr<OndraHelper::HVFAsyncQualityExtractor> qualityObject_;
  std::shared_ptr<OndraHelper::HVFAsyncMaskQualityExtractor> maskQualityObject_;
  std::vector<FR_FaceFeatureScheme> schemes_;
  int32_t featureType_ = 0;
  int32_t featureSubType_ = 0;
  std::vector<FR_FaceFeatureScheme> advancedSchemes_;
  int32_t advancedType_ = 0;
  int32_t advancedSubType_ = 0;
  std::vector<std::shared_ptr<OndraHelper::HVFFrameRenderer>> imageRenderers_;
  std::vector<std::shared_ptr<OndraHelper::HVFFrameRenderer>> faceImageRenderers_;
  std::vector<std::shared_ptr<OndraHelper::HVFFrameRenderer>> qualityRenderers_;
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> allocator_;
  uint32_t frames_ = kCameraDefaultFrames;
  // What the recognizer's pool bookkeeping becomes at commit; the GPU pool may leave the growth
  // limit as it was.
  uint32_t poolFrames_ = 0;
  uint32_t poolGrowthLimit_ = 0;
  bool setsGrowthLimit_ = true;
};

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
  if (config_.size < sizeof(FR_CameraRecognizerConfig)) return FR_INCONSISTENT_VERSION;
  hardware_ = r_.m_hardwareFlags;
  int32_t result = LoadEngine();
  if (result == FR_OK) result = PrepareDirectories();
  if (result == FR_OK) {
    BuildDetectorConfig();
    result = ComputeExtraction();
  }
  if (result == FR_OK) {
    BuildExtractorConfigs();
    result = CheckTarget();
  }
  if (result == FR_OK && gpuAccepted_) result = BuildAccelerated();
  if (result == FR_OK) result = CreateWorkers();
  if (result == FR_OK) result = CreateAllocator();
  if (result != FR_OK) return result;
  if (extraction_) {
    Commit();
  } else {
    CommitDetectionOnly();
  }
  return FR_OK;
}

int32_t OrviCameraRecognizer::EngineAttempt::LoadEngine() {
  lib_ = std::move(r_.m_spEngineLib);
  if (lib_ == nullptr) lib_ = std::make_shared<HVOndraLib>(r_.m_appBundlePath);
  engine_ = std::make_shared<HVOndra>(lib_);
  if (engine_->engine != nullptr) return FR_OK;
  ORVI_LOG(ERROR) << "create Ondra library is failed!!";
  return FR_FAIL;
}

int32_t OrviCameraRecognizer::EngineAttempt::PrepareDirectories() {
  r_.m_modelDir = std::string(hv_utility::fileutils::Path(r_.m_appBundlePath) + "model") + "/";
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
  if (config_.detectionModelSpeedLevel == 3) {
    detector_.frameWidth = kCameraDefaultWidth;
    detector_.frameHeight = kCameraDefaultHeight;
    detector_.minFaceSize = kCameraFastMinFace;
    return;
  }
  detector_.frameWidth = CameraSide(config_.maxFrameWidth, kCameraDefaultWidth);
  detector_.frameHeight = CameraSide(config_.maxFrameHeight, kCameraDefaultHeight);
  if (config_.minFaceWidthRatio > 0.0f) {
    const float ratio = std::clamp(config_.minFaceWidthRatio, 0.025f, 1.0f);
    detector_.minFaceSize =
        static_cast<uint32_t>(std::lround(static_cast<double>(ratio) * detector_.frameWidth));
  } else {
    detector_.minFaceSize =
        config_.minFaceWidth != 0 ? config_.minFaceWidth : kCameraDefaultMinFace;
  }
}

int32_t OrviCameraRecognizer::EngineAttempt::ComputeExtraction() {
  masked_ = (config_.preference & kCameraMaskedModels) != 0;
  extraction_ = config_.extractionModelSpeedLevel != -1;
  if (!extraction_) return FR_OK;
  int32_t level = config_.extractionModelSpeedLevel;
  int32_t result = CameraExtractionLevels(level, &extractionLevels_);
  if (result == FR_OK && config_.advancedExtractionModelSpeedLevel != 0) {
    level = config_.advancedExtractionModelSpeedLevel;
    result = CameraExtractionLevels(level, &advancedLevels_);
  }
  if (result == FR_NOT_SUPPORT_DEPRECATED) {
    ORVI_LOG(ERROR) << "Face Extraction (" << level << ") is not supported. Due to deprecated.";
  }
  if (result != FR_OK) return result;
  if ((target_ & 0x10) != 0) {
    for (const auto* levels : {&extractionLevels_, &advancedLevels_}) {
      if (!levels->empty() && !FaceUtils::GetVPUSupportCapability(levels->front())) {
        return FR_INFERENCE_ENGINE_NOT_SUPPORT;
      }
    }
  }
  masked_ = masked_ || CameraHasMaskModel(config_.extractionModelSpeedLevel) ||
            CameraHasMaskModel(config_.advancedExtractionModelSpeedLevel) ||
            (config_.extractionModelSpeedLevel == 0 && CameraHasMaskModel(extractionLevels_[0]));
  return FR_OK;
}

HVF::HVFFaceAttrConfig OrviCameraRecognizer::EngineAttempt::ExtractorConfig(int32_t engineType,
                                                                           int32_t threads,
                                                                           uint32_t batch) {
  HVF::HVFFaceAttrConfig config = OrviRecognizer2DefaultAttrConfig();
  config.inferenceEngine = static_cast<HVF::HVF_INFERENCE_ENGINE>(engineType);
  config.targetDevice = static_cast<HVF::TargetDevice>(GetExtractorDeviceSupport(target_));
  config.gpuId = static_cast<uint8_t>(config_.gpuId);
  config.reserved = reinterpret_cast<uint64_t>(cacheDir_.c_str());
  if (threads > 0) config.threadCount = threads;
  config.batchSize = batch;
  return config;
}

void OrviCameraRecognizer::EngineAttempt::BuildExtractorConfigs() {
  extractors_.fill(OrviRecognizer2DefaultAttrConfig());
  const int32_t engine = GetExtractorEngineSupport(target_);
  const int32_t plain = GetExtractorEngineSupport(target_ & ~kCameraIdentityOnlyBits);
  const uint32_t batch = config_.preferredExtractionBatchSize;
  const int32_t threads = config_.maxExtractionThreads;
  extractors_[kCameraFeatureConfig] = ExtractorConfig(engine, threads, batch);
  if (!extractionLevels_.empty()) {
    extractors_[kCameraFeatureConfig].feature_model_id =
        OndraUtils::ToHVFExtractionModelSpeedLevel(extractionLevels_.front());
  }
  if (config_.advancedExtractionModelSpeedLevel != 0) {
    extractors_[kCameraAdvancedConfig] =
        ExtractorConfig(engine, config_.maxAdvancedExtractionThreads, batch);
    if (!advancedLevels_.empty()) {
      extractors_[kCameraAdvancedConfig].feature_model_id =
          OndraUtils::ToHVFExtractionModelSpeedLevel(advancedLevels_.front());
    }
  }
  extractors_[kCameraPoseConfig] = ExtractorConfig(plain, threads, batch);
  extractors_[kCameraAttrConfig] = ExtractorConfig(plain, threads, batch);
  if (masked_) {
    extractors_[kCameraMaskPoseConfig] = ExtractorConfig(plain, threads, batch);
    extractors_[kCameraMaskPoseConfig].use_masked_pose = true;
    extractors_[kCameraMaskOcclusionConfig] = ExtractorConfig(
        plain, config_.maxDetectionThreads, config_.preferredDetectionBatchSize);
    extractors_[kCameraMaskAttrConfig] = ExtractorConfig(plain, threads, batch);
    extractors_[kCameraMaskAttrConfig].use_masked_models = true;
  }
  qualityExtractor_ = ExtractorConfig(engine, threads, batch);
  qualityVerifier_ = HVF::HVFFaceQualityConfig{};
  static_cast<HVF::HVFConfig&>(qualityVerifier_) =
      static_cast<const HVF::HVFConfig&>(ExtractorConfig(engine, 0, batch));
  qualityVerifier_.frame_width = CameraSide(config_.maxFrameWidth, kCameraDefaultWidth);
  qualityVerifier_.frame_height = CameraSide(config_.maxFrameHeight, kCameraDefaultHeight);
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

int32_t OrviCameraRecognizer::EngineAttempt::CheckTarget() {
  frames_ = config_.maxNumOfCameras;
  int32_t result = FR_OK;
  if ((target_ & (0x8 | 0x10)) != 0) {
    result = CheckVpu();
  } else if ((target_ & 0x4) != 0) {
    result = CheckGpu();
  } else {
    result = CheckCpu();
  }
  return result == FR_OK ? CheckEngines() : result;
}

int32_t OrviCameraRecognizer::EngineAttempt::CheckGpu() {
  if (!OrviEngineSupport::IsSupportGpu()) return FR_INFERENCE_ENGINE_NOT_SUPPORT;
  if (detector_.inferenceEngine != 2 && Probe(detector_) != 0) {
    r_.m_gpuEnabled = false;
    if (LastError() == OrviEngineSupport::kLastErrorDescription) {
      ORVI_LOG(ERROR)
          << "Model description file of detector inference engine for GPU device is missing!!";
      return FR_RUNTIME_FILE_NOT_COMPLETE;
    }
    return Refuse("NV_GPU");
  }
  r_.m_gpuEnabled = true;
  gpuAccepted_ = true;
  ORVI_LOG(VERBOSE) << "Inference engine for GPU device is supported!!";
  NVCUDALib cuda;
  uint64_t freeMiB = 0;
  uint64_t totalMiB = 0;
  if (OrviEngineSupport::GpuMemoryMiB(cuda, config_.gpuId, &freeMiB, &totalMiB) && totalMiB != 0) {
    ORVI_LOG(VERBOSE) << "Current GPU " << config_.gpuId << ", CUDA Free Memory: " << freeMiB
                      << " MB.";
    ORVI_LOG(VERBOSE) << "Current GPU " << config_.gpuId << ", CUDA Total Memory: " << totalMiB
                      << " MB.";
  }
  cuda.Close();
  memoryKind_ = kCameraGpuMemory;
  return FR_OK;
}

int32_t OrviCameraRecognizer::EngineAttempt::CheckCpu() {
  if (detector_.inferenceEngine != 2 && Probe(detector_) != 0) {
    if (LastError() == OrviEngineSupport::kLastErrorDescription) {
      ORVI_LOG(ERROR)
          << "Model description file of detector inference engine for CPU device is missing!!";
      return FR_RUNTIME_FILE_NOT_COMPLETE;
    }
    return Refuse("");
  }
  if (extraction_ && Probe(extractors_[kCameraFeatureConfig]) != 0) {
    if (LastError() == OrviEngineSupport::kLastErrorDescription) {
      ORVI_LOG(ERROR)
          << "Model description file of extractor inference engine for CPU device is missing!!";
      return FR_RUNTIME_FILE_NOT_COMPLETE;
    }
    return Refuse("");
  }
  ORVI_LOG(VERBOSE) << "Inference engine for CPU device is supported!!";
  memoryKind_ = kCameraHostMemory;
  return FR_OK;
}

int32_t OrviCameraRecognizer::EngineAttempt::QueryVpu(HVF::TargetDevice device, uint32_t* count) {
  const int32_t result = OrviEngineSupport::QueryVpuCount(device, count, engine_.get());
  if (result != FR_OK) return result;
  return *count == 0 ? Refuse("INTEL_MOVIDIUS_VPU_MYRIAD") : FR_OK;
}

int32_t OrviCameraRecognizer::EngineAttempt::CheckVpu() {
  const char* myriad = "INTEL_MOVIDIUS_VPU_MYRIAD";
  uint32_t count = 0;
  bool detectorProbed = false;
  if ((target_ & 0x8) != 0) {
    if (detector_.targetDevice == 6) return Refuse("INTEL_MOVIDIUS_VPU_HDDL");
    if (Probe(detector_) != 0) {
      hardware_[kHardwareMovidius] = false;
      r_.m_hardwareFlags[kHardwareMovidius] = false;
      if (LastError() == OrviEngineSupport::kLastErrorDescription) {
        ORVI_LOG(ERROR) << "Model description file of detector inference engine for Intel "
                           "Movidius device is missing!!";
        return FR_RUNTIME_FILE_NOT_COMPLETE;
      }
      return Refuse(myriad);
    }
    detectorProbed = true;
    ORVI_LOG(VERBOSE) << "Inference engine of detector for Intel Movidius device is supported!! "
                         "targetDevice "
                      << static_cast<int32_t>(detector_.targetDevice);
    const int32_t result = QueryVpu(detector_.targetDevice, &count);
    if (result != FR_OK) return result;
    vpuDevice_ = static_cast<uint8_t>(detector_.targetDevice);
    if (config_.maxDetectionThreads < 1) detector_.threadCount = count;
    const uint32_t batch = detector_.batchSize;
    detector_.batchSize = 4 * (batch != 0 && batch < count ? batch : count);
  }
  if ((target_ & 0x10) != 0 && extraction_) {
    HVF::HVFFaceAttrConfig& feature = extractors_[kCameraFeatureConfig];
    if (feature.targetDevice == 6) return Refuse("INTEL_MOVIDIUS_VPU_HDDL");
    if (!detectorProbed && Probe(feature) != 0) {
      if (LastError() == OrviEngineSupport::kLastErrorDescription) {
        ORVI_LOG(ERROR) << "Model description file of extractor inference engine for Intel "
                           "Movidius device is missing!!";
        return FR_RUNTIME_FILE_NOT_COMPLETE;
      }
      return Refuse(myriad);
    }
    const int32_t result = QueryVpu(feature.targetDevice, &count);
    if (result != FR_OK) return result;
    if (config_.maxExtractionThreads < 1) feature.threadCount = count;
    vpuDevice_ = static_cast<uint8_t>(feature.targetDevice);
    HVF::HVFFaceAttrConfig& advanced = extractors_[kCameraAdvancedConfig];
    if (config_.preferredExtractionBatchSize == 0) {
      for (const int32_t slot : {kCameraFeatureConfig, kCameraAdvancedConfig, kCameraPoseConfig,
                                 kCameraAttrConfig}) {
        extractors_[slot].batchSize = 4 * count;
      }
      if (masked_) extractors_[kCameraMaskOcclusionConfig].batchSize = 4 * count;
    }
    if (config_.maxAdvancedExtractionThreads < 1) advanced.threadCount = count;
  }
  vpuCount_ = count;
  vpuAccepted_ = true;
  frames_ = 8 * count;
  ORVI_LOG(VERBOSE) << "Intel Movidius device count: " << count;
  hardware_[kHardwareMovidius] = true;
  ORVI_LOG(VERBOSE) << "Inference engine for Intel Movidius device is supported!!";
  memoryKind_ = kCameraHostMemory;
  r_.m_gpuEnabled = false;
  return FR_OK;
}

int32_t OrviCameraRecognizer::EngineAttempt::CheckEngines() {
  static constexpr HardwareFlag kFlags[] = {kHardwareSnpe, kHardwareMtkNp3, kHardwareMtkNp6,
                                            kHardwareSnpeDsp};
  const char* refusal = OrviEngineSupport::CheckAccelerators(
      target_, config_.extractionModelSpeedLevel,
      [this](bool detector) {
        return Probe(detector ? static_cast<const HVF::HVFConfig&>(detector_)
                              : static_cast<const HVF::HVFConfig&>(
                                    extractors_[kCameraFeatureConfig])) != 0;
      },
      [this](OrviEngineSupport::Accelerator accelerator, bool supported) {
        hardware_[kFlags[accelerator]] = supported;
      });
  if (refusal == nullptr) return FR_OK;
  r_.m_hardwareFlags = hardware_;
  ORVI_LOG(VERBOSE) << refusal;
  return FR_INFERENCE_ENGINE_NOT_SUPPORT;
}

int32_t OrviCameraRecognizer::EngineAttempt::BuildAccelerated() {
  bool precision = false;
  if (engine_->InitializeOnce() == 0 && engine_->engine->QueryPrecisionSupport(&precision) &&
      precision) {
    detector_.precisionMode = 1;
    for (const int32_t slot : {kCameraFeatureConfig, kCameraAdvancedConfig, kCameraPoseConfig,
                               kCameraAttrConfig}) {
      extractors_[slot].precisionMode = 1;
    }
    if (masked_) {
      for (const int32_t slot :
           {kCameraMaskPoseConfig, kCameraMaskOcclusionConfig, kCameraMaskAttrConfig}) {
        extractors_[slot].precisionMode = 1;
      }
    }
    qualityExtractor_.precisionMode = 1;
    qualityVerifier_.precisionMode = 1;
  }
  std::unique_ptr<OndraHelper::HVFTrtEngineBuilder> builder;
  const int32_t code = OndraHelper::HVFTrtEngineBuilder::CreateTrtEngineBuilder(engine_, &builder);
  if (code != 0) {
    ORVI_LOG(ERROR) << "hrEngine:" << code;
    return OndraUtils::ToFRResult(code);
  }
  // The builder of this platform prepares its models when it is made.
  return FR_OK;
}

int32_t OrviCameraRecognizer::EngineAttempt::CreationFailure(int32_t code, int32_t lastError,
                                                             const HVF::HVFConfig& config,
                                                             const char* missing,
                                                             const char* cpu) {
  const int32_t fileMissing =
      OrviEngineSupport::RuntimeFileFailure(lastError, missing, r_.m_modelDir);
  if (fileMissing != FR_OK) return fileMissing;
  if (target_ == 0) ORVI_LOG(ERROR) << cpu;
  if (code == OndraHelper::kOndraFailed) {
    return OrviEngineSupport::CovertMemoryErrorLogAndRet(config.inferenceEngine,
                                                         config.targetDevice);
  }
  ORVI_LOG(ERROR) << "hrEngine:" << code;
  return OndraUtils::ToFRResult(code);
}

template <class Wrapper>
int32_t OrviCameraRecognizer::EngineAttempt::CreateWorker(const HVF::HVFFaceAttrConfig& config,
                                                          const CameraWorkerTexts& texts,
                                                          std::shared_ptr<Wrapper>* out) {
  int32_t code = OndraHelper::kOndraFailed;
  auto object = std::make_shared<Wrapper>(
      engine_, config, r_.m_modelDir, static_cast<typename Wrapper::Callback*>(&r_), &code);
  if (code == OndraHelper::kOndraCreated) {
    *out = std::move(object);
    return FR_OK;
  }
  return CreationFailure(code, LastError(), config, texts.missing, texts.cpu);
}

int32_t OrviCameraRecognizer::EngineAttempt::CreateAttributeWorkers() {
  const char* missing = "Model of extractor inference engine is missing!!";
  int32_t result = CreateWorker(
      extractors_[kCameraPoseConfig],
      {missing, "Inference engine of pose extractor for CPU device is not supported!!"},
      &poseObject_);
  if (result != FR_OK) return result;
  features_ |= kFeaturePose;
  if (masked_) {
    result = CreateWorker(
        extractors_[kCameraMaskPoseConfig],
        {missing, "Inference engine of mask pose extractor for CPU device is not supported!!"},
        &maskPoseObject_);
    if (result != FR_OK) return result;
    result = CreateWorker(
        extractors_[kCameraMaskOcclusionConfig],
        {"Model of mask detector inference engine is missing!!",
         "Inference engine of mask occlusion detector for CPU device is not supported!!"},
        &maskOcclusionObject_);
    if (result != FR_OK) return result;
    features_ |= kFeatureMaskOcclusion;
  }
  result = CreateRenderer(&imageRenderers_);
  if (result == FR_OK) result = CreateRenderer(&faceImageRenderers_);
  if (result != FR_OK) return OndraUtils::ToFRResult(result);
  result = CreateWorker(
      extractors_[kCameraAttrConfig],
      {missing, "Inference engine of face attribute extractor for CPU device is not supported!!"},
      &attrObject_);
  if (result != FR_OK) return result;
  if (masked_) {
    result = CreateWorker(
        extractors_[kCameraMaskAttrConfig],
        {missing, "Inference engine of extractor for CPU device is not supported!!"},
        &maskAttrObject_);
    if (result != FR_OK) return result;
  }
  // The attribute extractors are the recognizer's from here on, whatever follows.
  r_.m_spFaceAttrExtractor = attrObject_;
  r_.m_spFaceMaskAttrExtractor = maskAttrObject_;
  features_ |= kFeatureAttributes;
  return FR_OK;
}

int32_t OrviCameraRecognizer::EngineAttempt::CreateWorkers() {
  int32_t result = CreateAttributeWorkers();
  if (result != FR_OK) return result;
  const bool tracking = (config_.preference & kCameraTrackingMode) != 0;
  if (tracking) {
    result = CreateTracker();
    if (result != FR_OK) return result;
  }
  const bool asyncToo = (config_.preference & kCameraAsyncDetectorToo) != 0;
  if (!tracking || asyncToo) {
    result = CreateDetector();
    if (result != FR_OK) return result;
    if (!extraction_) return FR_OK;
    result = CreateFeatureExtractor();
    if (result != FR_OK) return result;
  }
  if (!extraction_) return FR_OK;
  const HVF::FaceAttrParameter* parameter =
      featureObject_ != nullptr ? featureObject_->GetParameter() : trackerObject_->GetParameter();
  const HVF::HVFFaceFeatureInfo* info = featureObject_ != nullptr
                                            ? featureObject_->GetFeatureInfo()
                                            : trackerObject_->GetFeatureInfo();
  result = AddFeatureScheme(parameter, info, chosenLevel_);
  if (result == FR_OK) result = CreateMaskFeatureExtractor();
  if (result == FR_OK && config_.advancedExtractionModelSpeedLevel != 0) {
    result = CreateAdvancedExtractors();
  }
  if (result == FR_OK) result = CreateQualityWorkers();
  return result;
}

int32_t OrviCameraRecognizer::EngineAttempt::CreateTracker() {
  int32_t code = kCameraNothingTried;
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
      config.matcher = extractors_[kCameraFeatureConfig];
      config.matcher.feature_model_id = extractionModel;
      config.feature_threshold = true;
      config.detection_interval = 500;
      code = OndraHelper::kOndraFailed;
      auto tracker = std::make_shared<OndraHelper::HVFFaceTracker>(
          engine_, config, r_.m_modelDir, static_cast<OndraHelper::HVFFaceTrackerCallback*>(&r_),
          &code);
      if (code == OndraHelper::kOndraCreated) {
        tracker_ = config;
        trackerObject_ = std::move(tracker);
        chosenLevel_ = extraction;
        ORVI_LOG(VERBOSE) << "FaceTracker with detection model(" << detectionModel
                          << ") and extraction model(" << extractionModel << "), precision mode("
                          << config.matcher.precisionMode << ") is created.";
        uint32_t size = 0;
        const std::string name = CameraModelName(trackerObject_->GetParameter());
        const int32_t typed =
            OndraUtils::ToFeatureType(name.c_str(), &size, &featureType_, &featureSubType_,
                                      chosenLevel_);
        if (typed < 0) return typed;
        features_ |= kFeatureIdentity | kFeatureDetection;
        return FR_OK;
      }
      const int32_t lastError = LastError();
      ORVI_LOG(VERBOSE) << "Create FaceTracker with detection model(" << detectionModel
                        << ") and extraction model(" << extractionModel << "), precision mode("
                        << config.matcher.precisionMode << ") is failed. ret = " << code
                        << " lastError = " << lastError;
      const int32_t missing = OrviEngineSupport::RuntimeFileFailure(
          lastError, "Model of FaceTracker inference engine is missing!!", r_.m_modelDir);
      if (missing != FR_OK) return missing;
      if (target_ == 0) {
        ORVI_LOG(ERROR) << "Inference engine of FaceTracker for CPU device is not supported!!";
      }
      if (code == OndraHelper::kOndraFailed) {
        return OrviEngineSupport::CovertMemoryErrorLogAndRet(detector_.inferenceEngine,
                                                             detector_.targetDevice);
      }
    }
  }
  ORVI_LOG(ERROR) << "hrEngine:" << code;
  return OndraUtils::ToFRResult(code);
}

int32_t OrviCameraRecognizer::EngineAttempt::CreateDetector() {
  int32_t result = kCameraNothingTried;
  HVF::HVFDetectorConfig candidate = detector_;
  for (const int32_t level : detectionLevels_) {
    int32_t model = OndraUtils::ToHVFDetectionModelSpeedLevel(level);
    if (model == 0) continue;
    if ((target_ & (0x100 | 0x10000)) != 0) {
      model = 100;
      candidate.landmarkModel = 103;
    } else if ((target_ & (0x4000 | 0x800)) != 0) {
      model = 100;
      if ((target_ & 0x800) != 0) candidate.landmarkModel = 103;
    }
    candidate.faceDetectionModel = static_cast<HVF::HVF_FACE_DETECTION_MODEL>(model);
    auto object = std::make_shared<OndraHelper::HVFAsyncFaceDetector>(
        engine_, candidate, r_.m_modelDir, static_cast<HVF::FaceDetectorCallback*>(&r_), &result);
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
  return CreationFailure(result, lastError, detector_,
                         "Model of detector inference engine is missing!!",
                         "Inference engine of detector for CPU device is not supported!!");
}

int32_t OrviCameraRecognizer::EngineAttempt::CreateFeatureExtractor() {
  int32_t result = kCameraNothingTried;
  HVF::HVFFaceAttrConfig candidate = extractors_[kCameraFeatureConfig];
  const int32_t level = config_.extractionModelSpeedLevel;
  int32_t bits = target_;
  if (level != 18 && level != 19 && level != 23 && level != 24) bits &= ~kCameraIdentityOnlyBits;
  candidate.inferenceEngine = static_cast<HVF::HVF_INFERENCE_ENGINE>(
      GetExtractorEngineSupport(bits));
  auto object = CreateIdExtractor(extractionLevels_, "", " Engine (", &candidate, &chosenLevel_,
                                  &result);
  if (object != nullptr) {
    extractors_[kCameraFeatureConfig] = candidate;
    featureObject_ = std::move(object);
    ORVI_LOG(VERBOSE) << "Async Face Id Feature Extractor with extraction model("
                      << candidate.feature_model_id << "), precision mode("
                      << candidate.precisionMode << ") is created.";
    ORVI_LOG(VERBOSE) << "Extractor engine: " << candidate.inferenceEngine
                      << " Extract thread count: " << candidate.threadCount
                      << " batch size: " << candidate.batchSize;
    uint32_t size = 0;
    const std::string name = CameraModelName(featureObject_->GetParameter());
    const int32_t typed = OndraUtils::ToFeatureType(name.c_str(), &size, &featureType_,
                                                    &featureSubType_, chosenLevel_);
    if (typed < 0) return typed;
    features_ |= kFeatureIdentity | kFeatureDetection;
    return FR_OK;
  }
  const int32_t lastError = LastError();
  ORVI_LOG(ERROR) << "Fail to create feature extractor ret = " << result
                  << " lastError =  " << lastError;
  return CreationFailure(
      result, lastError, candidate, "Model of feature extractor inference engine is missing!!",
      "Inference engine of feature extractor for CPU device is not supported!!");
}

std::shared_ptr<OndraHelper::HVFAsyncFaceIdAttrExtractor>
OrviCameraRecognizer::EngineAttempt::CreateIdExtractor(const std::vector<int32_t>& levels,
                                                       const char* modelKind,
                                                       const char* engineLabel,
                                                       HVF::HVFFaceAttrConfig* candidate,
                                                       int32_t* level, int32_t* result) {
  for (const int32_t l : levels) {
    const int32_t model = OndraUtils::ToHVFExtractionModelSpeedLevel(l);
    if (model == 0) continue;
    candidate->feature_model_id = model;
    auto object = std::make_shared<OndraHelper::HVFAsyncFaceIdAttrExtractor>(
        engine_, *candidate, r_.m_modelDir, IdCallback(modelKind), result);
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

std::shared_ptr<OndraHelper::HVFAsyncFaceMaskIdAttrExtractor>
OrviCameraRecognizer::EngineAttempt::CreateMaskIdExtractor(const HVF::HVFFaceAttrConfig& config,
                                                           const char* modelKind,
                                                           const char* failedText,
                                                           const char* cpu, int32_t* failure) {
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

int32_t OrviCameraRecognizer::EngineAttempt::AddFeatureScheme(
    const HVF::FaceAttrParameter* parameter, const HVF::HVFFaceFeatureInfo* info, int32_t level) {
  uint32_t size = 0;
  int32_t type = 0;
  int32_t subType = 0;
  const std::string name = CameraModelName(parameter);
  const int32_t typed = OndraUtils::ToFeatureType(name.c_str(), &size, &type, &subType, level);
  if (typed < 0) return typed;
  if (type != 0 && size != 0) {
    schemes_.push_back(FaceUtils::ToFaceFeatureScheme(*info, type, subType));
  }
  return FR_OK;
}

int32_t OrviCameraRecognizer::EngineAttempt::CreateMaskFeatureExtractor() {
  const int32_t maskModel = OndraUtils::ToHVFMaskExtractionModelSpeedLevel(chosenLevel_);
  if (!masked_ || maskModel == 0) return FR_OK;
  HVF::HVFFaceAttrConfig& config = extractors_[kCameraMaskFeatureConfig];
  config = trackerObject_ != nullptr && featureObject_ == nullptr
               ? tracker_.matcher
               : extractors_[kCameraFeatureConfig];
  config.feature_model_id = maskModel;
  int32_t failure = FR_OK;
  auto mask = CreateMaskIdExtractor(
      config, "", ")is failed.", "Inference engine of extractor for CPU device is not supported!!",
      &failure);
  if (mask == nullptr) return failure;
  uint32_t size = 0;
  int32_t type = 0;
  int32_t subType = 0;
  const std::string name = CameraModelName(mask->GetParameter());
  const int32_t typed =
      OndraUtils::ToFeatureType(name.c_str(), &size, &type, &subType, chosenLevel_);
  if (typed < 0) return typed;
  schemes_.push_back(FaceUtils::ToFaceFeatureScheme(*mask->GetFeatureInfo(), type, subType));
  featureSubType_ = subType;
  maskFeatureObject_ = std::move(mask);
  ORVI_LOG(VERBOSE) << "Async Face Mask Id Feature Extractor with extraction model(" << maskModel
                    << ") is created.";
  features_ |= kFeatureMaskIdentity;
  return FR_OK;
}

int32_t OrviCameraRecognizer::EngineAttempt::CreateAdvancedExtractors() {
  int32_t result = kCameraNothingTried;
  HVF::HVFFaceAttrConfig candidate = extractors_[kCameraAdvancedConfig];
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
  extractors_[kCameraAdvancedConfig] = candidate;
  uint32_t size = 0;
  const std::string name = CameraModelName(advancedObject_->GetParameter());
  if (OndraUtils::ToFeatureType(name.c_str(), &size, &advancedType_, &advancedSubType_,
                                chosenAdvancedLevel_) >= 0) {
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
  HVF::HVFFaceAttrConfig& config = extractors_[kCameraAdvancedMaskFeatureConfig];
  config = candidate;
  config.feature_model_id = maskModel;
  int32_t failure = FR_OK;
  auto mask = CreateMaskIdExtractor(
      config, "advanced ", ") is failed.",
      "Inference engine of mask feature extractor for CPU device is not supported!!", &failure);
  if (mask == nullptr) return failure;
  uint32_t maskSize = 0;
  int32_t type = 0;
  int32_t subType = 0;
  const std::string maskName = CameraModelName(mask->GetParameter());
  if (OndraUtils::ToFeatureType(maskName.c_str(), &maskSize, &type, &subType,
                                chosenAdvancedLevel_) >= 0) {
    advancedSchemes_.push_back(
        FaceUtils::ToFaceFeatureScheme(*mask->GetFeatureInfo(), type, subType));
  }
  advancedMaskObject_ = std::move(mask);
  ORVI_LOG(VERBOSE) << "Async Face Mask Id Feature Extractor with advanced extraction model("
                    << maskModel << ") is created.";
  return FR_OK;
}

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
  const uint32_t wanted = threads == 0 ? 1 : std::min<uint32_t>(threads, 4);
  int32_t result = FR_OK;
  for (uint32_t i = 0; i < wanted; ++i) {
    const int32_t code = CreateRenderer(&qualityRenderers_);
    if (code != FR_OK) result = code;
  }
  return qualityRenderers_.empty() ? OndraUtils::ToFRResult(result) : FR_OK;
}

int32_t OrviCameraRecognizer::EngineAttempt::CreateRenderer(
    std::vector<std::shared_ptr<OndraHelper::HVFFrameRenderer>>* list) {
  HVF::HVFConfig config{};
  config.inferenceEngine =
      static_cast<HVF::HVF_INFERENCE_ENGINE>(GetRendererEngineSupport(target_));
  config.gpuId = static_cast<uint8_t>(config_.gpuId);
  const uint32_t width = CameraSide(config_.maxFrameWidth, kCameraDefaultWidth);
  const uint32_t height = CameraSide(config_.maxFrameHeight, kCameraDefaultHeight);
  int32_t result = OndraHelper::kOndraFailed;
  auto renderer =
      std::make_shared<OndraHelper::HVFFrameRenderer>(engine_, config, width, height, &result);
  if (result != OndraHelper::kOndraCreated) return result;
  list->push_back(std::move(renderer));
  return FR_OK;
}

int32_t OrviCameraRecognizer::EngineAttempt::CreateAllocator() {
  if (memoryKind_ == kCameraGpuMemory) return CreateGpuAllocator();
  if (memoryKind_ != kCameraHostMemory) return FR_INVALID_ARGUMENT;
  if (frames_ == 0) frames_ = kCameraDefaultFrames;
  NVCUDALib cuda;
  const int32_t result = OrviEngineSupport::CreateFrameAllocator(
      engine_, memoryKind_, cuda, config_.gpuId,
      CameraSide(config_.maxFrameWidth, kCameraDefaultWidth),
      CameraSide(config_.maxFrameHeight, kCameraDefaultHeight), frames_, allocator_.put());
  cuda.Close();
  poolFrames_ = poolGrowthLimit_ = frames_;
  return result > 0 ? FR_OK : result;
}

int32_t OrviCameraRecognizer::EngineAttempt::MakeAllocator(
    const FR_VideoFrameAllocatorConfig& config) {
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> allocator;
  if (!OrviVideoFrameAllocator::CreateInstance(engine_, allocator.put())) return FR_OUT_OF_MEMORY;
  const int32_t result = allocator->Initialize(&config);
  if (result < 0) return result;
  allocator_ = std::move(allocator);
  return FR_OK;
}

int32_t OrviCameraRecognizer::EngineAttempt::CreateGpuAllocator() {
  const uint32_t gpuId = static_cast<uint32_t>(config_.gpuId);
  FR_VideoFrameAllocatorConfig allocatorConfig{};
  allocatorConfig.size = sizeof(allocatorConfig);
  allocatorConfig.width = CameraSide(config_.maxFrameWidth, kCameraDefaultWidth);
  allocatorConfig.height = CameraSide(config_.maxFrameHeight, kCameraDefaultHeight);
  allocatorConfig.numOfFrames = kCameraDefaultFrames;
  allocatorConfig.gpuId = config_.gpuId;
  allocatorConfig.frameType = kCameraGpuMemory;
  NVCUDALib cuda;
  uint64_t freeBytes = 0;
  uint64_t totalBytes = 0;
  if (!cuda.GetDeviceMemInfo(static_cast<int>(gpuId), &freeBytes, &totalBytes)) {
    freeBytes = totalBytes = 0;
  }
  const bool totalKnown = totalBytes != 0;
  if (totalKnown) {
    ORVI_LOG(VERBOSE) << "Allocate Frame Before: GPU " << gpuId
                      << ", CUDA Free Memory:" << (freeBytes >> 20) << " MB.";
    ORVI_LOG(VERBOSE) << "Allocate Frame Before: GPU " << gpuId
                      << ", CUDA Total Memory:" << (totalBytes >> 20) << " MB.";
  }
  uint64_t deviceMiB = 0;
  if (OrviEngineSupport::DeviceTotalMiB(cuda, gpuId, &deviceMiB)) {
    ORVI_LOG(VERBOSE) << "Allocate Frame Before: GPU " << gpuId
                      << ", Device Total Memory:" << deviceMiB << " MB.";
  }
  // frames_ still holds the configured camera count here: it sizes the pool.
  const GpuPoolPlan plan = PlanGpuFramePool(freeBytes, totalBytes, totalKnown,
                                            allocatorConfig.width, allocatorConfig.height, frames_);
  if (plan.result < 0) {
    ORVI_LOG(ERROR) << "Failed to create frame allocator due to free memory is "
                    << (freeBytes >> 20) << " MB.";
    cuda.Close();
    return plan.result;
  }
  if (!totalKnown) {
    ORVI_LOG(INFO) << "Allocate Frame: GPU " << gpuId
                   << ", Frame Pool Alloc Frames: " << allocatorConfig.numOfFrames
                   << " frames, Max Alloc Frames: " << plan.maxFrames << " frames.";
  } else {
    ORVI_LOG(VERBOSE) << "Reserved memory percentage " << plan.reservePercent
                      << "% for cuda total memory " << (totalBytes >> 20) << " MB.";
    ORVI_LOG(INFO) << "Allocate Frame: GPU " << gpuId << ", Frame Pool Alloc Pool Size: "
                   << (plan.usableBytes >> 20)
                   << " MB. Alloc Frames: " << allocatorConfig.numOfFrames
                   << " frames, Max Alloc Frames: " << plan.maxFrames << " frames.";
  }
  // With a target delay the recognizer thread grows the pool with the cameras' frame rate, up to
  // the limit; without one the pool may take the limit at once.
  const int32_t delay = r_.m_preferCameraMaxDelay;
  setsGrowthLimit_ = delay > 0;
  if (setsGrowthLimit_) {
    ORVI_LOG(INFO) << "Target delay time is " << delay
                   << " ms. The frame pool size increases by camera frame rate.";
    allocatorConfig.maxNumOfFrames = plan.maxFrames;
    poolGrowthLimit_ = plan.limitFrames;
  } else {
    allocatorConfig.maxNumOfFrames = plan.limitFrames;
  }
  poolFrames_ = allocatorConfig.numOfFrames;
  const int32_t result = MakeAllocator(allocatorConfig);
  if (result == FR_OK && cuda.GetDeviceMemInfo(static_cast<int>(gpuId), &freeBytes, &totalBytes) &&
      totalBytes != 0) {
    ORVI_LOG(VERBOSE) << "Allocate Frame After: GPU " << gpuId
                      << ", CUDA Free Memory:" << (freeBytes >> 20) << " MB.";
  }
  cuda.Close();
  return result;
}

void OrviCameraRecognizer::EngineAttempt::CommitCommon() {
  // The cache folder string dies with the attempt; the stored configurations must not point at it.
  detector_.reserved = 0;
  r_.m_detectorConfig = detector_;
  r_.m_fastDetection = config_.detectionModelSpeedLevel == 3;
  r_.m_frameMemoryKind = memoryKind_;
  r_.m_frameCount = poolFrames_;
  if (setsGrowthLimit_) r_.m_maxFrameCount = poolGrowthLimit_;
  r_.m_frameAllocator = allocator_;
  r_.m_hardwareFlags = hardware_;
  if (vpuAccepted_) {
    r_.m_vpuCount = vpuCount_;
    r_.m_vpuTargetDevice = vpuDevice_;
  }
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
  r_.m_adaptiveTriggerSize = (config_.preference & kCameraAsyncDetectorToo) != 0;
  r_.m_spEngine = std::move(engine_);
  r_.m_spEngineLib = std::move(lib_);
}

void OrviCameraRecognizer::EngineAttempt::Commit() {
  for (HVF::HVFFaceAttrConfig& config : extractors_) config.reserved = 0;
  r_.m_extractorConfigs = extractors_;
  r_.m_featureSchemes = std::move(schemes_);
  r_.m_featureType = featureType_;
  r_.m_featureSubType = featureSubType_;
  r_.m_advancedFeatureSchemes = std::move(advancedSchemes_);
  r_.m_advancedFeatureType = advancedType_;
  r_.m_advancedFeatureSubType = advancedSubType_;
  r_.m_features = features_;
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

void OrviCameraRecognizer::EngineAttempt::CommitDetectionOnly() {
  r_.m_featureSchemes.clear();
  r_.m_advancedFeatureSchemes.clear();
  r_.m_featureType = r_.m_featureSubType = 0;
  r_.m_advancedFeatureType = r_.m_advancedFeatureSubType = 0;
  r_.m_extractorConfigs.fill(OrviRecognizer2DefaultAttrConfig());
  r_.m_spFaceIdExtractor.reset();
  r_.m_spAdvancedFaceIdExtractor.reset();
  r_.m_spFaceMaskIdExtractor.reset();
  r_.m_spAdvancedFaceMaskIdExtractor.reset();
  r_.m_spQualityVerifier.reset();
  r_.m_spQualityExtractor.reset();
  r_.m_spMaskQualityExtractor.reset();
  // Detection alone never checks quality.
  r_.m_qualityCheckRenderers.clear();
  r_.m_features = features_ | kFeatureDetection;
  r_.m_hasMaskIdExtractor = r_.m_hasAdvancedMaskIdExtractor = false;
  r_.m_hasQualityExtractor = r_.m_hasMaskQualityExtractor = false;
  CommitCommon();
}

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
  struct Group {
    int32_t bits;
    bool outOfMemoryMovesOn;
  };
  static const Group kCameraGroups[] = {{0x98, true},    {0x2100, false}, {0x30000, false},
                                        {0xc600, false}, {0x1800, false}, {0x4, true}};
  for (const Group& group : kCameraGroups) {
    const int32_t bits = config.preference & group.bits;
    if (bits == 0) continue;
    const int32_t result = InitializeInferenceEngine(config, bits);
    ORVI_LOG(VERBOSE) << "Preference = " << config.preference << ", Return code = " << result;
    const bool moveOn = result == FR_INFERENCE_ENGINE_NOT_SUPPORT ||
                        (group.outOfMemoryMovesOn && result == FR_OUT_OF_MEMORY);
    if (!moveOn) return result;
  }
  const int32_t result = InitializeInferenceEngine(config, 0);
  ORVI_LOG(VERBOSE) << "Preference = " << 0 << ", Return code = " << result;
  return result > 0 ? FR_OK : result;
}

void OrviCameraRecognizer::ReleaseEngineObjects() {
  m_spFaceMaskOcclusionExtractor.reset();
  m_spAdvancedFaceMaskIdExtractor.reset();
  m_spFaceMaskIdExtractor.reset();
  m_spFacePoseExtractor.reset();
  m_spFaceAttrExtractor.reset();
  m_spFaceDetector.reset();
  m_spAdvancedFaceIdExtractor.reset();
  m_spFaceIdExtractor.reset();
  m_spFaceTracker.reset();
  // Nothing may go on reading the tracker's settings once it is gone.
  m_useFaceTracker = false;
  m_spFaceMaskPoseExtractor.reset();
  m_spFaceMaskAttrExtractor.reset();
  m_imageExtractRenderers.clear();
  m_faceImageExtractRenderers.clear();
  m_spQualityVerifier.reset();
  m_spQualityExtractor.reset();
  m_spMaskQualityExtractor.reset();
  m_qualityCheckRenderers.clear();
}

void OrviCameraRecognizer::FinalizeInferenceEngine() {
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
  m_spEngine.reset();
}

OrviCameraRecognizer::GpuPoolPlan OrviCameraRecognizer::PlanGpuFramePool(
    uint64_t freeBytes, uint64_t totalBytes, bool totalKnown, uint32_t width, uint32_t height,
    uint32_t cameras) {
  GpuPoolPlan plan;
  const uint64_t w = CameraSide(width, kCameraDefaultWidth);
  const uint64_t h = CameraSide(height, kCameraDefaultHeight);
  plan.maxFrames = cameras != 0 ? std::min<uint32_t>(2 * std::min<uint32_t>(cameras, 16), 32) : 32;
  const uint64_t limit = cameras != 0 ? 8ull * cameras : 3072ull;
  plan.limitFrames = plan.maxFrames;
  if (!totalKnown) return plan;
  const uint64_t frameBytes = w * h * 6;
  const uint64_t needed = plan.maxFrames * frameBytes;
  if (freeBytes < needed) {
    plan.result = FR_OUT_OF_MEMORY;
    return plan;
  }
  const uint64_t totalMiB = totalBytes / kCameraMiB;
  if (totalMiB >= 6145) {
    const double x = static_cast<double>(totalMiB) / 6144.0;
    plan.reservePercent = std::max<uint32_t>(static_cast<uint32_t>(40.0 / x / x), 5);
  }
  const uint64_t reserve = totalBytes / 100 * plan.reservePercent;
  plan.usableBytes = reserve < freeBytes ? freeBytes - reserve : 0;
  if (needed < plan.usableBytes) {
    plan.limitFrames =
        static_cast<uint32_t>(std::min<uint64_t>(limit, plan.usableBytes / frameBytes));
  }
  return plan;
}
