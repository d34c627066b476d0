// Engine set-up of the image face recognizer: from the configuration's device preference to
// the engine objects, feature schemes and frame pool, falling back from each preferred device to
// the CPU; and the re-creation of objects that options invalidated.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>
#include <vector>

#include "ErrorMessage.h"
#include "FaceUtils.h"
#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviEngineSupport.h"
#include "OrviPropertyValue.h"
#include "OrviRecognizer2.h"
#include "OrviSDK/FR_Result.h"
#include "hv_utility/file/path.h"

HVF::HVFFaceAttrConfig OrviRecognizer2DefaultAttrConfig();

namespace {

constexpr int32_t kSetupFirstExtractionLevel = 24;
constexpr int32_t kSetupLastExtractionLevel = 10;
constexpr uint32_t kSetupDefaultFrameSide = 1280;
constexpr uint32_t kSetupMaxFrameSide = 4096;
constexpr uint32_t kSetupFastMinFace = 12;
constexpr uint32_t kSetupDefaultMinFace = 112;
constexpr uint32_t kSetupDefaultFrames = 8;
constexpr int32_t kSetupHostMemory = 1;
constexpr int32_t kSetupGpuMemory = 2;

constexpr int32_t kGroupVpu = 0x20 | 0x40 | 0x80;
constexpr int32_t kGroupMtkNp3 = 0x100 | 0x2000;
constexpr int32_t kGroupMtkNp6 = 0x10000 | 0x20000;
constexpr int32_t kGroupSnpe = 0x200 | 0x400 | 0x4000 | 0x8000;
constexpr int32_t kGroupNxp = 0x800 | 0x1000;
constexpr int32_t kGroupNvGpu = 0x2 | 0x8;

// The texts of the common failure rule of one kind of engine object.
struct SetupObjectTexts {
  const char* failToCreate;
  const char* missingModel;
  const char* cpu;
};

constexpr SetupObjectTexts kSetupDetectorTexts{
    "Fail to create face detector ", "Model of detector inference engine is missing!!",
    "Inference engine of detector for CPU device is not supported!!"};
constexpr SetupObjectTexts kSetupMaskOcclusionTexts{
    "Fail to create mask detector ", "Model of mask detector inference engine is missing!!",
    "Inference engine of mask detector for CPU device is not supported!!"};
constexpr SetupObjectTexts kSetupPoseTexts{
    "Fail to create pose extractor ", "Model of pose extractor inference engine is missing!!",
    "Inference engine of pose extractor for CPU device is not supported!!"};
constexpr SetupObjectTexts kSetupMaskPoseTexts{
    "Fail to create mask pose extractor ",
    "Model of mask pose extractor inference engine is missing!!",
    "Inference engine of mask pose extractor for CPU device is not supported!!"};
constexpr SetupObjectTexts kSetupAttrTexts{
    "Fail to create face attribute extractor ",
    "Model of face attribute extractor inference engine is missing!!",
    "Inference engine of face attribute extractor for CPU device is not supported!!"};
constexpr SetupObjectTexts kSetupMaskAttrTexts{
    "Fail to create mask face attribute extractor ",
    "Model of mask face attribute extractor inference engine is missing!!",
    "Inference engine of mask face attribute extractor for CPU device is not supported!!"};
constexpr SetupObjectTexts kSetupFeatureTexts{
    "Fail to create feature extractor ", "Model of feature extractor inference engine is missing!!",
    "Inference engine of feature extractor for CPU device is not supported!!"};
constexpr SetupObjectTexts kSetupMaskFeatureTexts{
    "Fail to create mask feature extractor ",
    "Model of mask feature extractor inference engine is missing!!",
    "Inference engine of mask feature extractor for CPU device is not supported!!"};

std::string SetupDeviceText(int32_t code, const char* device) {
  return LOG::generateLogMessage(code, true, device);
}

void SetupPointCache(HVF::HVFConfig* config, const std::string& cacheDir) {
  config->reserved = reinterpret_cast<uint64_t>(cacheDir.c_str());
}

uint32_t SetupFrameSide(uint32_t configured) {
  if (configured == 0) return kSetupDefaultFrameSide;
  return std::min(configured, kSetupMaxFrameSide);
}

bool SetupHasMaskModel(int32_t level) {
  return OndraUtils::ToHVFMaskExtractionModelSpeedLevel(level) != 0;
}

// The model name a feature extractor reports, always terminated.
std::string SetupModelName(const HVF::FaceAttrParameter* parameter) {
  const char* name = parameter->model_name;
  return std::string(name, strnlen(name, sizeof(parameter->model_name)));
}

}  // namespace

// One set-up attempt for one group of preference bits. Everything it makes and decides stays in
// the attempt until the commit; whatever fails, the object keeps its previous set-up whole.
class OrviRecognizer2::EngineAttempt {
 public:
  EngineAttempt(OrviRecognizer2* owner, const FR_RecognizerConfig& config, int32_t group,
                int32_t initOption)
      : r_(*owner), config_(config), group_(group), initOption_(initOption) {}

  int32_t Run();

 private:
  int32_t LoadEngine();
  int32_t PrepareDirectories();
  int32_t BuildDetectorConfig();
  int32_t ComputeExtraction();
  void BuildExtractorConfigs();
  int32_t ProbeHardware();
  int32_t ProbeVpu();
  int32_t ProbeVpuSide(bool detector);
  int32_t ProbeNvGpu();
  int32_t ProbeOthers();
  int32_t BuildNvEngines();
  int32_t CreateObjects();
  int32_t CreateDetector();
  int32_t CreateFeatureExtractors();
  void CreateLandmarkDetector();
  int32_t Commit();

  // Makes one attribute-type engine object; the common failure rule on failure.
  template <class Wrapper>
  int32_t CreateAttrObject(const HVF::HVFFaceAttrConfig& config, const SetupObjectTexts& texts,
                           typename Wrapper::Callback* callback, std::shared_ptr<Wrapper>* out);
  int32_t CommonFailure(const SetupObjectTexts& texts, int32_t result,
                        const HVF::HVFConfig& config);
  int32_t LastError() { return lib_ != nullptr ? lib_->OndraGetLastError() : 0; }
  std::string BundlePath() const { return OrviPropertyValue::OrEmpty(config_.appBundlePath); }

  OrviRecognizer2& r_;
  const FR_RecognizerConfig& config_;
  const int32_t group_;
  const int32_t initOption_;

  int32_t featureMask_ = 0;
  std::string modelDir_;
  std::string cacheDataDir_;
  bool fastDetection_ = false;
  bool maskFeaturesEnabled_ = false;
  bool hardwareFlags_[kHardwareFlagCount] = {};
  std::shared_ptr<HVOndra> landmarkEngine_;
  std::shared_ptr<HVOndraLib> lib_;
  std::shared_ptr<HVOndra> engine_;
  std::vector<int32_t> detectionLevels_;
  std::vector<int32_t> extractionLevels_;
  bool featureWanted_ = false;
  bool maskFeatureWanted_ = false;
  bool poseWanted_ = false;
  bool maskPoseWanted_ = false;
  bool attrWanted_ = false;
  bool attrByInitOption_ = false;
  uint32_t framesInFlight_ = kSetupDefaultFrames;
  int32_t memoryKind_ = kSetupHostMemory;
  bool gpuProbed_ = false;

  HVF::HVFDetectorConfig detector_{};
  HVF::HVFFaceAttrConfig id_ = OrviRecognizer2DefaultAttrConfig();
  HVF::HVFFaceAttrConfig maskId_ = OrviRecognizer2DefaultAttrConfig();
  HVF::HVFFaceAttrConfig pose_ = OrviRecognizer2DefaultAttrConfig();
  HVF::HVFFaceAttrConfig maskPose_ = OrviRecognizer2DefaultAttrConfig();
  HVF::HVFFaceAttrConfig attr_ = OrviRecognizer2DefaultAttrConfig();
  HVF::HVFFaceAttrConfig maskAttr_ = OrviRecognizer2DefaultAttrConfig();
  HVF::HVFFaceAttrConfig maskOcclusion_ = OrviRecognizer2DefaultAttrConfig();

  std::shared_ptr<OndraHelper::HVFAsyncFaceDetector> detectorObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskOcclusionExtractor> maskOcclusionObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFacePoseExtractor> poseObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskPoseExtractor> maskPoseObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceAttrExtractor> attrObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskAttrExtractor> maskAttrObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceIdAttrExtractor> idObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskIdAttrExtractor> maskIdObject_;
  std::vector<FR_FaceFeatureScheme> schemes_;
  int32_t featureType_ = 0;
  int32_t featureSubType_ = 0;
  uint32_t features_ = 0;
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> allocator_;
};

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
  featureMask_ = config_.featurePreference != 0 ? config_.featurePreference : 0x7fffffff;
  int32_t result = LoadEngine();
  if (result == FR_OK) result = PrepareDirectories();
  if (result == FR_OK) result = BuildDetectorConfig();
  if (result == FR_OK) result = ComputeExtraction();
  if (result == FR_OK) {
    BuildExtractorConfigs();
    framesInFlight_ = kSetupDefaultFrames;
    if (config_.preferredDetectionBatchSize != 0 && config_.preferredExtractionBatchSize != 0) {
      framesInFlight_ = config_.preferredDetectionBatchSize + config_.preferredExtractionBatchSize;
    }
    result = ProbeHardware();
  }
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
  return engine_->engine != nullptr ? FR_OK : FR_FAIL;
}

int32_t OrviRecognizer2::EngineAttempt::PrepareDirectories() {
  modelDir_ = std::string(hv_utility::fileutils::Path(BundlePath()) + "model") + "/";
  switch (config_.detectionModelSpeedLevel) {
    case 0:
      detectionLevels_ = {1, 2};
      break;
    case 1:
    case 2:
    case 999:
      detectionLevels_ = {config_.detectionModelSpeedLevel};
      break;
    case 3:
      detectionLevels_ = {1};
      break;
    default:
      return FR_INVALID_ARGUMENT;
  }
  fastDetection_ = config_.detectionModelSpeedLevel == 3;
  const std::string dataPath = OrviPropertyValue::OrEmpty(config_.appDataPath);
  if (!OrviEngineSupport::MakeCacheDataDir(dataPath, &cacheDataDir_)) return FR_FAIL;
  return FR_OK;
}

int32_t OrviRecognizer2::EngineAttempt::BuildDetectorConfig() {
  detector_ = HVF::HVFDetectorConfig{};
  detector_.inferenceEngine =
      static_cast<HVF::HVF_INFERENCE_ENGINE>(r_.GetDetectorEngineSupport(group_));
  if (config_.maxDetectionThreads > 0) detector_.threadCount = config_.maxDetectionThreads;
  detector_.gpuId = config_.gpuId;
  bool hddl = false;
  detector_.targetDevice =
      static_cast<HVF::TargetDevice>(r_.GetDetectorDeviceSupport(group_, &hddl));
  SetupPointCache(&detector_, cacheDataDir_);
  detector_.batchSize = config_.preferredDetectionBatchSize;
  detector_.faceDetectionModel = static_cast<HVF::HVF_FACE_DETECTION_MODEL>(
      OndraUtils::ToHVFDetectionModelSpeedLevel(detectionLevels_.front()));
  detector_.landmarkModel = 3;
  detector_.frameWidth =
      fastDetection_ ? kSetupDefaultFrameSide : SetupFrameSide(config_.maxFrameWidth);
  detector_.frameHeight =
      fastDetection_ ? kSetupDefaultFrameSide : SetupFrameSide(config_.maxFrameHeight);
  if (fastDetection_) {
    detector_.minFaceSize = kSetupFastMinFace;
  } else if (config_.minFaceWidthRatio > 0.0f) {
    const float ratio = std::clamp(config_.minFaceWidthRatio, 0.025f, 1.0f);
    detector_.minFaceSize =
        static_cast<uint32_t>(std::lround(static_cast<double>(ratio) * detector_.frameWidth));
  } else {
    detector_.minFaceSize = config_.minFaceWidth != 0 ? config_.minFaceWidth : kSetupDefaultMinFace;
  }
  detector_.maxFaceSize = std::max(detector_.frameWidth, kSetupDefaultFrameSide);
  detector_.detectOutputOrder = static_cast<HVF::HVF_DETECT_OUTPUT_ORDER>(
      OndraUtils::ToHVFDetectOutputOrder(config_.detectOutputOrder));
  return FR_OK;
}

int32_t OrviRecognizer2::EngineAttempt::ComputeExtraction() {
  featureWanted_ = (featureMask_ & 0x2) != 0 && config_.extractionModelSpeedLevel != -1 &&
                   (initOption_ & kInitNoFeatures) == 0;
  if (featureWanted_) {
    const int32_t level = config_.extractionModelSpeedLevel;
    if (level == 0) {
      for (int32_t l = kSetupFirstExtractionLevel; l >= kSetupLastExtractionLevel; --l) {
        extractionLevels_.push_back(l);
      }
    } else if ((level >= 10 && level <= 24) || level == 999) {
      extractionLevels_ = {level};
    } else if (level >= 1 && level <= 9) {
      ORVI_LOG(ERROR) << "Face Extraction (" << level << ") is not supported. Due to deprecated.";
      return FR_NOT_SUPPORT_DEPRECATED;
    } else {
      return FR_INVALID_ARGUMENT;
    }
    maskFeatureWanted_ = SetupHasMaskModel(extractionLevels_.front());
    if ((group_ & 0x40) != 0 && !FaceUtils::GetVPUSupportCapability(extractionLevels_.front())) {
      return FR_INFERENCE_ENGINE_NOT_SUPPORT;
    }
  }
  if ((initOption_ & kInitNoFeatures) != 0) {
    maskFeaturesEnabled_ = false;
  } else if ((featureMask_ & 0x10) != 0) {
    maskFeaturesEnabled_ = true;
  } else {
    maskFeaturesEnabled_ =
        std::any_of(extractionLevels_.begin(), extractionLevels_.end(), SetupHasMaskModel);
  }
  const bool masked = maskFeaturesEnabled_ && (initOption_ & kInitNoMaskedPoseAttributes) == 0;
  poseWanted_ = (featureMask_ & 0x4) != 0 || (initOption_ & kInitPose) != 0;
  maskPoseWanted_ = poseWanted_ && masked;
  attrWanted_ = (featureMask_ & 0x8) != 0 && (initOption_ & kInitNoAttributes) == 0;
  attrByInitOption_ = !attrWanted_ && (initOption_ & kInitAttributes) != 0;
  return FR_OK;
}

void OrviRecognizer2::EngineAttempt::BuildExtractorConfigs() {
  const auto common = [this](HVF::HVFFaceAttrConfig* config, int32_t engineType) {
    config->inferenceEngine = static_cast<HVF::HVF_INFERENCE_ENGINE>(engineType);
    if ((group_ & 0x40) != 0) {
      config->targetDevice =
          (group_ & 0x80) != 0 ? static_cast<HVF::TargetDevice>(6) : HVF::TARGET_DEVICE_VPU;
    } else {
      config->targetDevice = static_cast<HVF::TargetDevice>(r_.GetExtractorDeviceSupport(group_));
    }
    config->gpuId = config_.gpuId;
    SetupPointCache(config, cacheDataDir_);
    if (config_.maxExtractionThreads > 0) config->threadCount = config_.maxExtractionThreads;
    config->batchSize = config_.preferredExtractionBatchSize;
  };
  common(&id_, r_.GetExtractorEngineSupport(group_));
  if (!extractionLevels_.empty()) {
    id_.feature_model_id = OndraUtils::ToHVFExtractionModelSpeedLevel(extractionLevels_.front());
  }
  const int32_t plainType = r_.GetExtractorEngineSupport(group_ & ~(0x1000 | 0x2000 | 0x20000));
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
  if ((group_ & (0x100 | 0x800 | 0x10000)) != 0) {
    maskOcclusion_.inferenceEngine = HVF::HVF_IE_SOFTWARE_DNN;
  }
}

int32_t OrviRecognizer2::EngineAttempt::ProbeHardware() {
  if ((group_ & (0x20 | 0x40)) != 0) {
    const int32_t result = ProbeVpu();
    if (result != FR_OK) return result;
  } else {
    memoryKind_ = kSetupHostMemory;
  }
  if ((group_ & kGroupNvGpu) != 0) {
    const int32_t result = ProbeNvGpu();
    if (result != FR_OK) return result;
  }
  return ProbeOthers();
}

int32_t OrviRecognizer2::EngineAttempt::ProbeVpuSide(bool detector) {
  HVF::HVFConfig& probed = detector ? static_cast<HVF::HVFConfig&>(detector_) : id_;
  const char* myriad = "INTEL_MOVIDIUS_VPU_MYRIAD";
  if (probed.targetDevice == 6) {
    ORVI_LOG(ERROR) << SetupDeviceText(FR_INFERENCE_ENGINE_NOT_SUPPORT, "INTEL_MOVIDIUS_VPU_HDDL");
    return FR_INFERENCE_ENGINE_NOT_SUPPORT;
  }
  if (engine_->ProbeInferenceEngine(&probed, modelDir_.c_str()) != 0) {
    hardwareFlags_[kHardwareVpu] = false;
    if (LastError() == OrviEngineSupport::kLastErrorDescription) {
      ORVI_LOG(ERROR) << "Model description file of " << (detector ? "detector" : "extractor")
                      << " inference engine for Intel Movidius device is missing!!";
      return FR_RUNTIME_FILE_NOT_COMPLETE;
    }
    ORVI_LOG(ERROR) << SetupDeviceText(FR_INFERENCE_ENGINE_NOT_SUPPORT, myriad);
    return FR_INFERENCE_ENGINE_NOT_SUPPORT;
  }
  ORVI_LOG(VERBOSE) << "Inference engine of " << (detector ? "detector" : "extractor")
                    << " for Intel Movidius device is supported!! targetDevice "
                    << static_cast<int32_t>(probed.targetDevice);
  uint32_t count = 0;
  const int32_t query =
      OrviEngineSupport::QueryVpuCount(probed.targetDevice, &count, engine_.get());
  if (query != FR_OK || count == 0) {
    if (!detector && query != FR_OK) return query;
    ORVI_LOG(ERROR) << SetupDeviceText(FR_INFERENCE_ENGINE_NOT_SUPPORT, myriad);
    return FR_INFERENCE_ENGINE_NOT_SUPPORT;
  }
  const int32_t threads = detector ? config_.maxDetectionThreads : config_.maxExtractionThreads;
  const uint32_t batch =
      detector ? config_.preferredDetectionBatchSize : config_.preferredExtractionBatchSize;
  if (threads < 1) probed.threadCount = count;
  probed.batchSize = batch >= 1 && batch < count ? 4 * batch : 4 * count;
  framesInFlight_ = std::max(framesInFlight_, 8 * count);
  return FR_OK;
}

int32_t OrviRecognizer2::EngineAttempt::ProbeVpu() {
  if ((group_ & 0x20) != 0 && detector_.inferenceEngine != HVF::HVF_IE_NON_DNN) {
    const int32_t result = ProbeVpuSide(true);
    if (result != FR_OK) return result;
  }
  if ((group_ & 0x40) != 0 && featureWanted_) {
    const int32_t result = ProbeVpuSide(false);
    if (result != FR_OK) return result;
  }
  hardwareFlags_[kHardwareVpu] = true;
  ORVI_LOG(VERBOSE) << "Inference engine for Intel Movidius device is supported!!";
  memoryKind_ = kSetupHostMemory;
  framesInFlight_ = std::max(
      framesInFlight_, config_.preferredDetectionBatchSize + config_.preferredExtractionBatchSize);
  return FR_OK;
}

int32_t OrviRecognizer2::EngineAttempt::ProbeNvGpu() {
  if (!OrviEngineSupport::IsSupportGpu()) return FR_INFERENCE_ENGINE_NOT_SUPPORT;
  const HVF::HVFConfig* probed = nullptr;
  const char* side = "detector";
  if ((group_ & 0x2) != 0) {
    if (detector_.inferenceEngine != HVF::HVF_IE_NON_DNN) probed = &detector_;
  } else if (featureWanted_) {
    probed = &id_;
    side = "extractor";
  }
  if (probed != nullptr && engine_->ProbeInferenceEngine(probed, modelDir_.c_str()) != 0) {
    hardwareFlags_[kHardwareNvGpu] = false;
    if (LastError() == OrviEngineSupport::kLastErrorDescription) {
      ORVI_LOG(ERROR) << "Model description file of " << side
                      << " inference engine for GPU device is missing!!";
      return FR_RUNTIME_FILE_NOT_COMPLETE;
    }
    ORVI_LOG(ERROR) << SetupDeviceText(FR_INFERENCE_ENGINE_NOT_SUPPORT, "NV_GPU");
    return FR_INFERENCE_ENGINE_NOT_SUPPORT;
  }
  hardwareFlags_[kHardwareNvGpu] = true;
  ORVI_LOG(VERBOSE) << "Inference engine for GPU device is supported!!";
  memoryKind_ = kSetupGpuMemory;
  gpuProbed_ = true;
  NVCUDALib cuda;
  uint64_t free_mib = 0;
  uint64_t total_mib = 0;
  if (OrviEngineSupport::GpuMemoryMiB(cuda, config_.gpuId, &free_mib, &total_mib) &&
      total_mib != 0) {
    ORVI_LOG(VERBOSE) << "Current GPU " << static_cast<uint32_t>(config_.gpuId)
                      << ", CUDA Free Memory: " << free_mib << " MB.";
    ORVI_LOG(VERBOSE) << "Current GPU " << static_cast<uint32_t>(config_.gpuId)
                      << ", CUDA Total Memory: " << total_mib << " MB.";
  }
  cuda.Close();
  return FR_OK;
}

int32_t OrviRecognizer2::EngineAttempt::ProbeOthers() {
  static constexpr HardwareFlag kFlags[] = {kHardwareSnpe, kHardwareMtkNp3, kHardwareMtkNp6,
                                            kHardwareSnpeDsp};
  const char* refusal = OrviEngineSupport::CheckAccelerators(
      group_, config_.extractionModelSpeedLevel,
      [this](bool detector) {
        const HVF::HVFConfig* probed =
            detector ? static_cast<const HVF::HVFConfig*>(&detector_) : &id_;
        return engine_->ProbeInferenceEngine(probed, modelDir_.c_str()) != 0;
      },
      [this](OrviEngineSupport::Accelerator accelerator, bool supported) {
        hardwareFlags_[kFlags[accelerator]] = supported;
      });
  if (refusal == nullptr) return FR_OK;
  ORVI_LOG(VERBOSE) << refusal;
  return FR_INFERENCE_ENGINE_NOT_SUPPORT;
}

int32_t OrviRecognizer2::EngineAttempt::BuildNvEngines() {
  bool precision = false;
  if (engine_->InitializeOnce() == 0 && engine_->engine->QueryPrecisionSupport(&precision) &&
      precision) {
    if ((group_ & 0x2) != 0) detector_.precisionMode = 1;
    if ((group_ & 0x8) != 0) id_.precisionMode = 1;
    for (HVF::HVFFaceAttrConfig* config : {&pose_, &maskPose_, &attr_, &maskAttr_}) {
      config->precisionMode = 1;
    }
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

int32_t OrviRecognizer2::EngineAttempt::CommonFailure(const SetupObjectTexts& texts, int32_t result,
                                                      const HVF::HVFConfig& config) {
  const int32_t lastError = LastError();
  ORVI_LOG(ERROR) << texts.failToCreate << "ret = " << result << " lastError = " << lastError;
  const int32_t missing =
      OrviEngineSupport::RuntimeFileFailure(lastError, texts.missingModel, modelDir_);
  if (missing != FR_OK) return missing;
  if (group_ == 0) ORVI_LOG(ERROR) << texts.cpu;
  if (result == OndraHelper::kOndraFailed) {
    return OrviEngineSupport::CovertMemoryErrorLogAndRet(config.inferenceEngine,
                                                         config.targetDevice);
  }
  ORVI_LOG(ERROR) << "hrEngine:" << result;
  return OndraUtils::ToFRResult(result);
}

template <class Wrapper>
int32_t OrviRecognizer2::EngineAttempt::CreateAttrObject(const HVF::HVFFaceAttrConfig& config,
                                                         const SetupObjectTexts& texts,
                                                         typename Wrapper::Callback* callback,
                                                         std::shared_ptr<Wrapper>* out) {
  int32_t result = OndraHelper::kOndraFailed;
  auto object = std::make_shared<Wrapper>(engine_, config, modelDir_, callback, &result);
  if (result != OndraHelper::kOndraCreated) return CommonFailure(texts, result, config);
  *out = std::move(object);
  return FR_OK;
}

int32_t OrviRecognizer2::EngineAttempt::CreateDetector() {
  int32_t result = 33;
  HVF::HVFDetectorConfig candidate = detector_;
  for (const int32_t level : detectionLevels_) {
    int32_t model = OndraUtils::ToHVFDetectionModelSpeedLevel(level);
    if (model == 0) continue;
    candidate.landmarkModel = 3;
    if ((group_ & (0x100 | 0x10000)) != 0) {
      model = level == 999 ? 101 : 100;
      candidate.landmarkModel = 103;
    } else if ((group_ & (0x4000 | 0x800)) != 0) {
      model = level == 999 ? 101 : 100;
      if ((group_ & 0x800) != 0 && level != 999) candidate.landmarkModel = 103;
    }
    candidate.faceDetectionModel = static_cast<HVF::HVF_FACE_DETECTION_MODEL>(model);
    auto object = std::make_shared<OndraHelper::HVFAsyncFaceDetector>(
        engine_, candidate, modelDir_, static_cast<HVF::FaceDetectorCallback*>(&r_), &result);
    if (result == OndraHelper::kOndraCreated) {
      ORVI_LOG(VERBOSE) << "Create Async Face Detector with detection model(" << model
                        << "), batch size(" << candidate.batchSize << ") success.";
      detector_ = candidate;
      detectorObject_ = std::move(object);
      break;
    }
    ORVI_LOG(ERROR) << "Create Async Face Detector with detection model(" << model
                    << ") is failed. "
                    << "Engine (" << candidate.inferenceEngine << ") ret = " << result << " .";
  }
  if (detectorObject_ == nullptr) return CommonFailure(kSetupDetectorTexts, result, detector_);
  ORVI_LOG(VERBOSE) << "Async Face Detector with detection model(" << detector_.faceDetectionModel
                    << ") is created.";
  features_ = kFeatureDetection;
  return FR_OK;
}

void OrviRecognizer2::EngineAttempt::CreateLandmarkDetector() {
  auto landmark = std::make_shared<HVOndra>(lib_);
  if (landmark->engine == nullptr || landmark->InitializeOnce() != 0) return;
  if (landmark->faceDetectorId != 0) {
    landmark->engine->ReleaseFaceDetector(landmark->faceDetectorId);
    landmark->faceDetectorId = 0;
  }
  HVF::HVFDetectorConfig config{};
  config.inferenceEngine = HVF::HVF_IE_NON_DNN;
  config.threadCount = 1;
  config.gpuId = config_.gpuId;
  config.targetDevice = HVF::TARGET_DEVICE_CPU;
  SetupPointCache(&config, cacheDataDir_);
  uint64_t id = 0;
  if (landmark->engine->CreateFaceDetector(&config, modelDir_.c_str(), nullptr, &id) != 0) {
    return;
  }
  landmark->faceDetectorId = id;
  landmarkEngine_ = std::move(landmark);
  ORVI_LOG(VERBOSE) << "Face Landmark Detector is created.";
}

int32_t OrviRecognizer2::EngineAttempt::CreateFeatureExtractors() {
  int32_t result = 49;
  int32_t foundLevel = 0;
  HVF::HVFFaceAttrConfig candidate = id_;
  for (const int32_t level : extractionLevels_) {
    if (level != 18 && level != 19 && level != 23 && level != 24) {
      candidate.inferenceEngine = static_cast<HVF::HVF_INFERENCE_ENGINE>(
          r_.GetExtractorEngineSupport(group_ & ~(0x1000 | 0x2000 | 0x20000)));
    } else {
      candidate.inferenceEngine = id_.inferenceEngine;
    }
    const int32_t model = OndraUtils::ToHVFExtractionModelSpeedLevel(level);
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
  if (idObject_ == nullptr) return CommonFailure(kSetupFeatureTexts, result, candidate);
  id_ = candidate;
  features_ |= kFeatureIdentity;
  ORVI_LOG(VERBOSE) << "Async Face Id Feature Extractor with extraction model("
                    << id_.feature_model_id << ") is created.";
  uint32_t size = 0;
  int32_t type = 0;
  int32_t subType = 0;
  const std::string name = SetupModelName(idObject_->GetParameter());
  result = OndraUtils::ToFeatureType(name.c_str(), &size, &type, &subType, foundLevel);
  if (result < 0) return result;
  if (size != 0 && type != 0) {
    schemes_.push_back(FaceUtils::ToFaceFeatureScheme(*idObject_->GetFeatureInfo(), type, subType));
    featureType_ = type;
    featureSubType_ = subType;
  }
  const int32_t maskModel = OndraUtils::ToHVFMaskExtractionModelSpeedLevel(foundLevel);
  if (!maskFeatureWanted_ || maskModel == 0) return FR_OK;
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
    return CommonFailure(kSetupMaskFeatureTexts, maskResult, maskId_);
  }
  ORVI_LOG(VERBOSE) << "Create Async Face Mask Id Feature Extractor with extraction model("
                    << maskModel << "), batch size(" << maskId_.batchSize << "), precision mode("
                    << maskId_.precisionMode << ") success.";
  const std::string maskName = SetupModelName(mask->GetParameter());
  uint32_t maskSize = 0;
  int32_t maskType = 0;
  int32_t maskSubType = 0;
  result =
      OndraUtils::ToFeatureType(maskName.c_str(), &maskSize, &maskType, &maskSubType, foundLevel);
  if (result < 0) return result;
  schemes_.push_back(
      FaceUtils::ToFaceFeatureScheme(*mask->GetFeatureInfo(), maskType, maskSubType));
  // Features of the model are now combined with the masked-face model's.
  featureSubType_ = 2;
  maskIdObject_ = std::move(mask);
  ORVI_LOG(VERBOSE) << "Async Face Mask Id Feature Extractor with extraction model(" << maskModel
                    << "), precision mode(" << maskId_.precisionMode << ") is created.";
  features_ |= kFeatureIdentity | kFeatureMaskIdentity;
  return FR_OK;
}

int32_t OrviRecognizer2::EngineAttempt::CreateObjects() {
  int32_t result = CreateDetector();
  if (result != FR_OK) return result;
  if (maskFeaturesEnabled_ || maskFeatureWanted_) {
    result = CreateAttrObject(maskOcclusion_, kSetupMaskOcclusionTexts,
                              static_cast<OndraHelper::HVFFaceMaskOcclusionExtractorCallback*>(&r_),
                              &maskOcclusionObject_);
    if (result != FR_OK) return result;
    ORVI_LOG(VERBOSE) << "Async Face Mask Occlusion Detector is created with batch size = "
                      << maskOcclusion_.batchSize << ".";
    features_ |= kFeatureMaskOcclusion;
  }
  if (poseWanted_) {
    result = CreateAttrObject(pose_, kSetupPoseTexts,
                              static_cast<OndraHelper::HVFFacePoseExtractorCallback*>(&r_),
                              &poseObject_);
    if (result != FR_OK) return result;
    ORVI_LOG(VERBOSE) << "Async Pose Detector is created.";
    features_ |= kFeaturePose;
    if (maskPoseWanted_) {
      result = CreateAttrObject(maskPose_, kSetupMaskPoseTexts,
                                static_cast<OndraHelper::HVFFaceMaskPoseExtractorCallback*>(&r_),
                                &maskPoseObject_);
      if (result != FR_OK) return result;
      ORVI_LOG(VERBOSE) << "Async Masked Pose Detector is created.";
    }
  }
  if ((initOption_ & kInitLandmarkDetector) != 0) CreateLandmarkDetector();
  if (attrWanted_ || attrByInitOption_) {
    result = CreateAttrObject(attr_, kSetupAttrTexts,
                              static_cast<OndraHelper::HVFFaceAttrExtractorCallback*>(&r_),
                              &attrObject_);
    if (result != FR_OK) return result;
    ORVI_LOG(VERBOSE) << "Async Face Attr Extractor is created.";
    if (maskFeaturesEnabled_ && (initOption_ & kInitNoMaskedPoseAttributes) == 0) {
      result = CreateAttrObject(maskAttr_, kSetupMaskAttrTexts,
                                static_cast<OndraHelper::HVFFaceMaskAttrExtractorCallback*>(&r_),
                                &maskAttrObject_);
      if (result != FR_OK) return result;
      ORVI_LOG(VERBOSE) << "Async Masked Face Attr Extractor is created.";
    }
    features_ |= attrWanted_ ? kFeatureAttributes : kFeatureAgeGenderEmotion;
  }
  if (featureWanted_) return CreateFeatureExtractors();
  return FR_OK;
}

int32_t OrviRecognizer2::EngineAttempt::Commit() {
  r_.m_modelDir = modelDir_;
  r_.m_cacheDataDir = cacheDataDir_;
  r_.m_fastDetection = fastDetection_;
  r_.m_maskFeaturesEnabled = maskFeaturesEnabled_;
  std::copy(std::begin(hardwareFlags_), std::end(hardwareFlags_), std::begin(r_.m_hardwareFlags));
  if (landmarkEngine_ != nullptr) r_.m_spLandmarkEngine = std::move(landmarkEngine_);
  r_.m_frameMemoryKind = memoryKind_;
  r_.m_detectorConfig = detector_;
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
    SetupPointCache(stored, r_.m_cacheDataDir);
  }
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
  r_.m_hasMaskIdExtractor = featureWanted_ && maskIdObject_ != nullptr;
  r_.m_hasMaskPoseExtractor = maskPoseObject_ != nullptr;
  r_.m_hasMaskAttrExtractor = maskAttrObject_ != nullptr;
  // The mode was checked before the set-up began.
  r_.m_stabilizerOption = config_.mode == 1 ? 1 : 0;
  r_.m_motionTrackingOption = 0;
  r_.m_recognizerMode = config_.mode;
  r_.m_maxFramesInFlight = framesInFlight_;
  r_.m_frameAllocator = allocator_;
  r_.m_spFaceDetector = std::move(detectorObject_);
  r_.m_spFaceIdExtractor = featureWanted_ ? std::move(idObject_) : nullptr;
  r_.m_spFaceMaskIdExtractor = featureWanted_ ? std::move(maskIdObject_) : nullptr;
  r_.m_spFacePoseExtractor = std::move(poseObject_);
  r_.m_spFaceMaskPoseExtractor = std::move(maskPoseObject_);
  r_.m_spFaceAttrExtractor = std::move(attrObject_);
  r_.m_spFaceMaskAttrExtractor = std::move(maskAttrObject_);
  r_.m_spFaceMaskOcclusionExtractor = std::move(maskOcclusionObject_);
  r_.m_spFaceTracker.reset();
  r_.m_spEngine = std::move(engine_);
  r_.m_spEngineLib = std::move(lib_);
  return FR_OK;
}

int32_t OrviRecognizer2::InitializeInferenceEngine(const FR_RecognizerConfig* config, int32_t group,
                                                   int32_t initOption) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  try {
    EngineAttempt attempt(this, *config, group, initOption);
    return attempt.Run();
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
}

int32_t OrviRecognizer2::InitializeInferenceEngine(const FR_RecognizerConfig* config,
                                                   int32_t initOption) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  struct Group {
    int32_t bits;
    bool outOfMemoryMovesOn;
  };
  static const Group kSetupGroups[] = {
      {kGroupVpu, true},   {kGroupMtkNp3, false}, {kGroupMtkNp6, false},
      {kGroupSnpe, false}, {kGroupNxp, false},    {kGroupNvGpu, true},
  };
  for (const Group& group : kSetupGroups) {
    const int32_t bits = config->preference & group.bits;
    if (bits == 0) continue;
    const int32_t result = InitializeInferenceEngine(config, bits, initOption);
    ORVI_LOG(VERBOSE) << "Preference = " << config->preference << ", Return code = " << result;
    const bool moveOn = result == FR_INFERENCE_ENGINE_NOT_SUPPORT ||
                        (group.outOfMemoryMovesOn && result == FR_OUT_OF_MEMORY);
    if (!moveOn) return result;
  }
  const int32_t result = InitializeInferenceEngine(config, 0, initOption);
  ORVI_LOG(VERBOSE) << "Preference = " << 0 << ", Return code = " << result;
  return result > 0 ? FR_OK : result;
}

int32_t OrviRecognizer2::GetDetectorEngineSupport(int32_t group) const {
  if (m_detectionEngineOverride != -1) return m_detectionEngineOverride;
  static const int32_t kSetupDetectorEngines[][2] = {
      {0x20, 5}, {0x100, 10}, {0x10000, 13}, {0x200, 9}, {0x800, 11}, {0x4000, 9}, {0x2, 1}};
  for (const auto& entry : kSetupDetectorEngines) {
    if ((group & entry[0]) != 0) return entry[1];
  }
  return 0;
}

int32_t OrviRecognizer2::GetExtractorEngineSupport(int32_t group) const {
  if (m_extractionEngineOverride != -1) return m_extractionEngineOverride;
  static const int32_t kSetupExtractorEngines[][2] = {
      {0x40, 5}, {0x8, 1}, {0x400, 9}, {0x2000, 10}, {0x20000, 13}, {0x1000, 11}, {0x8000, 9}};
  for (const auto& entry : kSetupExtractorEngines) {
    if ((group & entry[0]) != 0) return entry[1];
  }
  return 0;
}

int32_t OrviRecognizer2::GetDetectorDeviceSupport(int32_t group, bool* hddl) const {
  if (hddl != nullptr) *hddl = false;
  if ((group & 0x20) != 0) {
    if (hddl != nullptr) *hddl = (group & 0x80) != 0;
    return (group & 0x80) != 0 ? 6 : 5;
  }
  if ((group & 0x4000) != 0) return 10;
  return (group & 0x200) != 0 ? 3 : 2;
}

int32_t OrviRecognizer2::GetExtractorDeviceSupport(int32_t group, bool* hddl) const {
  if (hddl != nullptr) *hddl = false;
  if ((group & 0x40) != 0) {
    if (hddl != nullptr) *hddl = (group & 0x80) != 0;
    return (group & 0x80) != 0 ? 6 : 5;
  }
  if ((group & 0x8000) != 0) return 10;
  return (group & 0x400) != 0 ? 3 : 2;
}

int32_t OrviRecognizer2::GetExtractorDeviceSupport(int32_t group) const {
  if ((group & 0x8000) != 0) return 10;
  return (group & 0x400) != 0 ? 3 : 2;
}

namespace {

// True when the map held tasks.
template <class Map>
bool SetupClearTasks(Map* map, const char* nonEmptyLine) {
  std::lock_guard<std::recursive_mutex> lock(map->mutex);
  const bool held = !map->tasks.empty();
  if (held && nonEmptyLine != nullptr) ORVI_LOG(VERBOSE) << nonEmptyLine;
  map->tasks.clear();
  return held;
}

}  // namespace

int32_t OrviRecognizer2::UpdateInferenceEngineChanges(uint32_t frameCount) {
  try {
    const HVF::HVFDetectorConfig& applied = m_appliedDetectorConfig;
    const bool same = applied.minFaceSize == m_detectorConfig.minFaceSize &&
                      applied.maxFaceSize == m_detectorConfig.maxFaceSize &&
                      applied.detectOutputOrder == m_detectorConfig.detectOutputOrder;
    if (m_spFaceDetector == nullptr || !same) {
      m_spFaceDetector.reset();
      SetupPointCache(&m_detectorConfig, m_cacheDataDir);
      int32_t result = OndraHelper::kOndraFailed;
      auto detector = std::make_shared<OndraHelper::HVFAsyncFaceDetector>(
          m_spEngine, m_detectorConfig, m_modelDir, static_cast<HVF::FaceDetectorCallback*>(this),
          &result);
      if (result != OndraHelper::kOndraCreated) {
        ORVI_LOG(ERROR) << "hrEngine:" << result;
        return OndraUtils::ToFRResult(result);
      }
      ORVI_LOG(VERBOSE) << "FaceDetector with detection model("
                        << m_detectorConfig.faceDetectionModel << ") is recreated.";
      m_appliedDetectorConfig = m_detectorConfig;
      m_spFaceDetector = std::move(detector);
    }
    // Recreates one missing extractor from its stored configuration.
    const auto recreate = [this](auto* slot, HVF::HVFFaceAttrConfig* config, auto* callback,
                                 const std::string& line) -> int32_t {
      if (*slot != nullptr) return FR_OK;
      using Wrapper = typename std::decay_t<decltype(*slot)>::element_type;
      SetupPointCache(config, m_cacheDataDir);
      int32_t result = OndraHelper::kOndraFailed;
      auto object = std::make_shared<Wrapper>(m_spEngine, *config, m_modelDir, callback, &result);
      if (result != OndraHelper::kOndraCreated) {
        ORVI_LOG(ERROR) << "hrEngine:" << result;
        return OndraUtils::ToFRResult(result);
      }
      *slot = std::move(object);
      ORVI_LOG(VERBOSE) << line;
      return FR_OK;
    };
    int32_t result = FR_OK;
    const auto step = [&result](int32_t value) {
      if (result == FR_OK) result = value;
      return result == FR_OK;
    };
    if ((m_features & kFeatureMaskOcclusion) != 0 &&
        !step(recreate(&m_spFaceMaskOcclusionExtractor, &m_maskOcclusionExtractorConfig,
                       static_cast<OndraHelper::HVFFaceMaskOcclusionExtractorCallback*>(this),
                       "Face Mask Occlusion Extractor is recreated."))) {
      return result;
    }
    if ((m_features & kFeaturePose) != 0) {
      if (!step(recreate(&m_spFacePoseExtractor, &m_poseExtractorConfig,
                         static_cast<OndraHelper::HVFFacePoseExtractorCallback*>(this),
                         "Face Pose Extractor is recreated."))) {
        return result;
      }
      if (m_maskFeaturesEnabled && m_hasMaskPoseExtractor &&
          !step(recreate(&m_spFaceMaskPoseExtractor, &m_maskPoseExtractorConfig,
                         static_cast<OndraHelper::HVFFaceMaskPoseExtractorCallback*>(this),
                         "Masked Face Pose Extractor is recreated."))) {
        return result;
      }
    }
    if ((m_features & kFeatureAttributes) != 0) {
      if (!step(recreate(&m_spFaceAttrExtractor, &m_attrExtractorConfig,
                         static_cast<OndraHelper::HVFFaceAttrExtractorCallback*>(this),
                         "Face Attr Extractor is recreated."))) {
        return result;
      }
      if (m_maskFeaturesEnabled && m_hasMaskAttrExtractor &&
          !step(recreate(&m_spFaceMaskAttrExtractor, &m_maskAttrExtractorConfig,
                         static_cast<OndraHelper::HVFFaceMaskAttrExtractorCallback*>(this),
                         "Masked Face Attr Extractor is recreated."))) {
        return result;
      }
    }
    if (!m_featureSchemes.empty() && (m_features & kFeatureIdentity) != 0) {
      const std::string precision = "), precision mode(" +
                                    std::to_string(m_idExtractorConfig.precisionMode) +
                                    ") is recreated.";
      if (!step(recreate(&m_spFaceIdExtractor, &m_idExtractorConfig,
                         static_cast<OndraHelper::HVFFaceIdAttrExtractorCallback*>(this),
                         "Face Id Extractor with extraction model(" +
                             std::to_string(m_idExtractorConfig.feature_model_id) + precision))) {
        return result;
      }
      if (m_featureSchemes.size() > 1 && (m_features & kFeatureMaskIdentity) != 0 &&
          !step(recreate(
              &m_spFaceMaskIdExtractor, &m_maskIdExtractorConfig,
              static_cast<OndraHelper::HVFFaceMaskIdAttrExtractorCallback*>(this),
              "Face Mask Id Extractor with extraction model(" +
                  std::to_string(m_maskIdExtractorConfig.feature_model_id) + "), precision mode(" +
                  std::to_string(m_maskIdExtractorConfig.precisionMode) + ") is recreated."))) {
        return result;
      }
    }
    frameCount = std::min(frameCount, m_maxFramesInFlight);
    if (m_frameAllocator) {
      SetupClearTasks(&m_detectTasks, "Detect Task is not empty.");
      SetupClearTasks(&m_maskOcclusionTasks, "Detect Mask Task is not empty.");
      SetupClearTasks(&m_extractTasks, "Extract Task is not empty.");
      SetupClearTasks(&m_idExtractTasks, "Id Extract Task is not empty.");
      SetupClearTasks(&m_poseExtractTasks, "Pose Extract Task is not empty.");
      SetupClearTasks(&m_attrExtractTasks, "Attr Extract Task is not empty.");
      SetupClearTasks(&m_maskPoseExtractTasks, nullptr);
      SetupClearTasks(&m_maskIdExtractTasks, "Mask Id Extract Task is not empty.");
      SetupClearTasks(&m_maskAttrExtractTasks, "Mask Attr Extract Task is not empty.");
      FR_VideoFrameAllocatorStatus status{};
      status.size = sizeof(status);
      const int32_t statusResult = m_frameAllocator->GetStatus(&status);
      if (statusResult < 0) return statusResult;
      if (status.maxNumOfFrames >= frameCount) return FR_OK;
      m_frameAllocator = nullptr;
    }
    NVCUDALib cuda;
    IOrviVideoFrameAllocator* allocator = nullptr;
    const int32_t created = OrviEngineSupport::CreateFrameAllocator(
        m_spEngine, m_frameMemoryKind, cuda, m_config.gpuId, m_detectorConfig.frameWidth,
        m_detectorConfig.frameHeight, frameCount, &allocator);
    cuda.Close();
    if (created != FR_OK) return created;
    ORVI_LOG(VERBOSE) << "FrameAllocator with " << frameCount << " frames is recreated.";
    m_frameAllocator = allocator;
    allocator->Release();
    return FR_OK;
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
}

void OrviRecognizer2::ReleaseEngineObjects(uint32_t objects) {
  std::vector<std::shared_ptr<void>> released;
  {
    std::lock_guard<std::recursive_mutex> lock(m_extractStateMutex);
    const auto take = [&](uint32_t bit, auto* slot) {
      if ((objects & bit) != 0 && *slot != nullptr) released.emplace_back(std::move(*slot));
    };
    take(kObjectDetector, &m_spFaceDetector);
    take(kObjectTracker, &m_spFaceTracker);
    take(kObjectMaskOcclusion, &m_spFaceMaskOcclusionExtractor);
    take(kObjectMaskId, &m_spFaceMaskIdExtractor);
    take(kObjectId, &m_spFaceIdExtractor);
    take(kObjectPose, &m_spFacePoseExtractor);
    take(kObjectMaskPose, &m_spFaceMaskPoseExtractor);
    take(kObjectAttr, &m_spFaceAttrExtractor);
    take(kObjectMaskAttr, &m_spFaceMaskAttrExtractor);
  }
  // Outside the lock: each object waits for its worker thread, whose callbacks take that lock.
  for (std::shared_ptr<void>& object : released) object.reset();
}

uint32_t OrviRecognizer2::DropPendingTasks() {
  uint32_t holding = 0;
  const auto drop = [&holding](auto* map, uint32_t object) {
    if (SetupClearTasks(map, nullptr)) holding |= object;
  };
  drop(&m_detectTasks, kObjectDetector);
  drop(&m_maskOcclusionTasks, kObjectMaskOcclusion);
  drop(&m_maskIdExtractTasks, kObjectMaskId);
  drop(&m_extractTasks, 0);
  drop(&m_idExtractTasks, kObjectId);
  drop(&m_poseExtractTasks, kObjectPose);
  drop(&m_attrExtractTasks, kObjectAttr);
  drop(&m_maskPoseExtractTasks, kObjectMaskPose);
  drop(&m_maskAttrExtractTasks, kObjectMaskAttr);
  return holding;
}

void OrviRecognizer2::FinalizeInferenceEngine() {
  ReleaseEngineObjects(kAllObjects);
  DropPendingTasks();
  m_frameAllocator = nullptr;
  m_spEngine.reset();
  m_featureSchemes.clear();
  m_featureType = 0;
  m_featureSubType = 0;
}
