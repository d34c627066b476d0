/*
 * Holds the settings and life cycle of a face recognizer and answers its property, option,
 * comparison and score queries. Initialize checks a configuration, builds the engine and commits
 * the configuration only after that succeeded; Finalize tears both down. Properties and numbered
 * options partly write the same detector settings, so a change through one shows through the
 * other. The recursive m_apiMutex guards this state and lets a method that holds it call another
 * that locks it again, while the performance block has its own mutex.
 */
#include "OrviPropertyValue.h"
#include "OrviRecognizer2.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "CombinedFaceFeatureScheme.h"
#include "FaceUtils.h"
#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviEngineSupport.h"
#include "OrviSDK/FR_Result.h"

namespace {

// Struct sizes are fixed here as numbers: callers must announce at least this many bytes, and
// clears and copies use the same figures. A change to one of the public layouts has to be matched
// here.
constexpr uint32_t kRecognizerConfigSize = 96;
constexpr uint32_t kRecognizerEngineInfoSize = 40;
constexpr uint32_t kRecognizerSchemeSize = 296;
constexpr uint32_t kRecognizerPerformanceSize = 56;
constexpr char kRecognizerThresholdFile[] = "face_feature_threshold/model_threshold.json";

// The default detector: the software engine on the CPU, RetinaFace, 1280 x 1280 frames.
HVF::HVFDetectorConfig RecognizerDefaultDetectorConfig() {
  HVF::HVFDetectorConfig config{};
  config.inferenceEngine = HVF::HVF_IE_SOFTWARE_DNN;
  config.targetDevice = HVF::TARGET_DEVICE_CPU;
  config.faceDetectionModel = HVF::HVF_FACE_DETECTION_RETINAFACE;
  config.landmarkModel = 3;
  config.frameWidth = 1280;
  config.frameHeight = 1280;
  // Together with the frame width this gives a minimum face ratio of 64 / 1280 = 0.05, the same
  // value GetProperty reports when no frame width is set.
  config.minFaceSize = 64;
  config.maxFaceSize = 1280;
  config.detectOutputOrder = HVF::HVF_DETECT_OUTPUT_BY_SCORE;
  return config;
}

// Reads a value of type T through a caller's pointer; false for a null pointer.
template <class T>
bool RecognizerReadValue(const void* value, T* out) {
  // The copy goes byte by byte, so the caller's pointer needs no particular alignment. On null,
  // the output keeps its earlier value.
  if (value == nullptr) return false;
  std::memcpy(out, value, sizeof(T));
  return true;
}


}  // namespace

// Both detector configurations start out equal, and every extractor configuration starts from the
// same shared defaults, so queries made before Initialize read defined values.
OrviRecognizer2::OrviRecognizer2()
    : m_appliedDetectorConfig(RecognizerDefaultDetectorConfig()),
      m_detectorConfig(RecognizerDefaultDetectorConfig()),
      m_idExtractorConfig(OrviEngineSupport::DefaultAttrConfig()),
      m_attrExtractorConfig(OrviEngineSupport::DefaultAttrConfig()),
      m_poseExtractorConfig(OrviEngineSupport::DefaultAttrConfig()),
      m_maskPoseExtractorConfig(OrviEngineSupport::DefaultAttrConfig()),
      m_maskOcclusionExtractorConfig(OrviEngineSupport::DefaultAttrConfig()),
      m_maskIdExtractorConfig(OrviEngineSupport::DefaultAttrConfig()),
      m_maskAttrExtractorConfig(OrviEngineSupport::DefaultAttrConfig()) {
  m_config.size = kRecognizerConfigSize;
}

OrviRecognizer2::~OrviRecognizer2() {
  // The engine side is shut down before the performance block is freed, so the block still exists
  // while Finalize runs. This object owns the block through a raw pointer, hence the explicit
  // delete.
  Finalize();
  m_frameAllocator = nullptr;
  delete m_pPerformanceStatus;
  m_pPerformanceStatus = nullptr;
  // The events wake their waiters as they go.
}

bool OrviRecognizer2::CreateInstance(IOrviRecognizer** out) {
  return BaseObject::CreateRefCounted<OrviRecognizer2>(out);
}

// Each case casts to its own interface before the pointer becomes untyped. With several base
// classes the interfaces can sit at different addresses, so handing out a plain "this" would give
// callers the wrong one. Ids not listed go to the base class.
bool OrviRecognizer2::QueryInterface(const uint32_t& id, void** out) {
  switch (id) {
    case 1:
      return HandOut(static_cast<IOrviRecognizer*>(this), out);
    case 2:
      return HandOut(static_cast<IOrviRecognizerEx*>(this), out);
    case 100:
      return HandOut(static_cast<IOrviStabilizer*>(this), out);
    case 101:
      return HandOut(static_cast<IOrviRecognizerPrivate*>(this), out);
    default:
      return RefCountedObject::QueryInterface(id, out);
  }
}

int32_t OrviRecognizer2::Initialize(const FR_RecognizerConfig* config) {
  return InitializeLocked(config, 0);
}

// Takes the mutex itself despite its name; a caller that already holds it may still call, since
// the mutex is recursive. The extra option bits apply to this call only, as they are combined with
// m_initOption but not stored in it.
int32_t OrviRecognizer2::InitializeLocked(const FR_RecognizerConfig* config,
                                          int32_t extraInitOption) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < kRecognizerConfigSize) return FR_INCONSISTENT_VERSION;
  ORVI_LOG(INFO) << "preference=" << config->preference << ","
                 << "detectionModelSpeedLevel=" << config->detectionModelSpeedLevel << ","
                 << "maxDetectionThreads=" << config->maxDetectionThreads << ","
                 << "extractionModelSpeedLevel=" << config->extractionModelSpeedLevel << ","
                 << "maxExtractionThreads=" << config->maxExtractionThreads << ","
                 << "mode=" << config->mode << ","
                 << "gpuId=" << static_cast<uint32_t>(config->gpuId) << ","
                 << "minFaceWidth=" << config->minFaceWidth << ","
                 << "detectOutputOrder=" << config->detectOutputOrder << ","
                 << "preferredDetectionBatchSize=" << config->preferredDetectionBatchSize << ","
                 << "preferredExtractionBatchSize=" << config->preferredExtractionBatchSize << ","
                 << "maxFrameWH=" << config->maxFrameWidth << "x" << config->maxFrameHeight << ","
                 << "minFaceWidthRatio=" << config->minFaceWidthRatio << ","
                 << "featurePreference=" << config->featurePreference;
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  // Kept only when the set-up commits: a failed Initialize leaves the previous one whole.
  std::string bundlePath = OrviPropertyValue::OrEmpty(config->appBundlePath);
  // These are local copies, so the members stay untouched on the early returns below.
  std::string dataPath = OrviPropertyValue::OrEmpty(config->appDataPath);
  std::string cachePath = OrviPropertyValue::OrEmpty(config->appCachePath);
  ORVI_LOG(INFO) << "appBundlePath=" << bundlePath << ","
                 << "appDataPath=" << dataPath << ","
                 << "appCachePath=" << cachePath;
  // All three paths are required; one empty path is enough to stop before any engine work begins.
  if (bundlePath.empty() || dataPath.empty() || cachePath.empty()) return FR_CONFIG_ERROR;
  // Starts as true, so the speed level is refused only if the helper writes false.
  bool supported = true;
  OndraUtils::IsSupportedExtractModelSpeedLevel(config->extractionModelSpeedLevel, &supported);
  if (!supported) return FR_NOT_SUPPORT_DEPRECATED;
  // A mode the recognizer does not know would otherwise be refused only after every engine
  // object had been made and the earlier ones released.
  if (config->mode != 0 && config->mode != 1) return FR_INVALID_ARGUMENT;
  // The engine comes first, and the dispatchers are set up only if it succeeded. A negative result
  // from either step leaves before the stored configuration is replaced.
  int32_t result = InitializeInferenceEngine(config, m_initOption | extraInitOption);
  if (result < 0) return result;
  result = InitializeDispatcher();
  if (result < 0) return result;
  m_appBundlePath = std::move(bundlePath);
  m_appDataPath = std::move(dataPath);
  m_appCachePath = std::move(cachePath);
  // The copy brings along the caller's path pointers, which may not outlive the call. They are
  // therefore pointed at the member strings afterwards; doing that before the copy would let it
  // overwrite them.
  std::memcpy(&m_config, config, sizeof(m_config));
  // The caller may have announced a larger struct, so the stored copy gets the size this code
  // works with.
  m_config.size = kRecognizerConfigSize;
  m_config.appBundlePath = m_appBundlePath.c_str();
  m_config.appDataPath = m_appDataPath.c_str();
  m_config.appCachePath = m_appCachePath.c_str();
  return FR_OK;
}

// Dispatchers go before the engine, then both statuses return to FR_NOT_INIT and the done events
// are cleared, so a later run does not see an old completion. Zeroing the configuration also drops
// its path pointers, after which the size has to be written again.
int32_t OrviRecognizer2::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  FinalizeDispatcher();
  FinalizeInferenceEngine();
  m_detectionStatus.store(FR_NOT_INIT);
  m_extractionStatus.store(FR_NOT_INIT);
  m_detectionDoneEvent.Reset();
  m_extractionDoneEvent.Reset();
  std::memset(&m_config, 0, sizeof(m_config));
  m_config.size = kRecognizerConfigSize;
  return FR_OK;
}

// Leaves every slot empty, which is the state this recognizer works in, and so has no failing
// path. InitializeLocked checks the result all the same.
int32_t OrviRecognizer2::InitializeDispatcher() {
  // The image recognizer handles every engine result on the callback thread.
  for (DispatcherSlot* slot :
       {&m_spDetectDispatcher, &m_spExtractDispatcher, &m_spIdExtractDispatcher,
        &m_spAttrExtractDispatcher, &m_spPoseExtractDispatcher, &m_spMaskIdExtractDispatcher,
        &m_spMaskPoseExtractDispatcher, &m_spMaskAttrExtractDispatcher}) {
    std::lock_guard<std::recursive_mutex> lock(slot->mutex);
    slot->dispatcher.reset();
  }
  return FR_OK;
}

// Each slot has its own mutex, held only while that slot is emptied, so no two slot mutexes are
// held at once by this loop.
void OrviRecognizer2::FinalizeDispatcher() {
  for (DispatcherSlot* slot :
       {&m_spDetectDispatcher, &m_spExtractDispatcher, &m_spIdExtractDispatcher,
        &m_spAttrExtractDispatcher, &m_spPoseExtractDispatcher, &m_spMaskIdExtractDispatcher,
        &m_spMaskPoseExtractDispatcher, &m_spMaskAttrExtractDispatcher}) {
    std::lock_guard<std::recursive_mutex> lock(slot->mutex);
    slot->dispatcher.reset();
  }
}

// The scheme is cleared before the state is examined, so a caller whose struct passed the size
// check finds zeros rather than old thresholds when the call fails later.
int32_t OrviRecognizer2::GetFeatureScheme(FR_FaceFeatureScheme* scheme) {
  if (scheme == nullptr) return FR_INVALID_ARGUMENT;
  if (scheme->size < kRecognizerSchemeSize) return FR_INCONSISTENT_VERSION;
  // Skips the leading 4 bytes, the size field, and clears the other 292 of 296.
  std::memset(reinterpret_cast<uint8_t*>(scheme) + 4, 0, kRecognizerSchemeSize - 4);
  scheme->size = kRecognizerSchemeSize;
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (m_featureSchemes.empty()) return -45;
  // With a mask id extractor the thresholds have to cover more than one scheme, so a combined
  // scheme is built and copied whole. The constructor reports failure through result, which must
  // be read before the object is used.
  if (m_hasMaskIdExtractor) {
    int32_t result = FR_OK;
    FaceUtils::CombinedFaceFeatureScheme combined(m_featureType, m_featureSubType, 1,
                                                  m_featureSchemes, &result);
    if (result < 0) return result;
    std::memcpy(scheme, &combined.GetCombinedFaceFeatureScheme(), kRecognizerSchemeSize);
    return FR_OK;
  }
  // Without one, only the first scheme's thresholds are taken; type and subtype come from the
  // recognizer's own fields.
  std::memcpy(scheme->precisionThreshold, m_featureSchemes.front().precisionThreshold,
              sizeof(scheme->precisionThreshold));
  scheme->featureType = m_featureType;
  scheme->featureSubType = m_featureSubType;
  return FR_OK;
}

int32_t OrviRecognizer2::SetFaceWidthRatio(void* value, bool minimum) {
  float ratio = 0.0f;
  if (!RecognizerReadValue(value, &ratio)) return FR_INVALID_ARGUMENT;
  // Written as a negated range test so that NaN, which fails both comparisons, is refused as well.
  if (!(ratio >= 0.0f && ratio <= 1.0f)) return FR_INVALID_ARGUMENT;
  // Without a frame width the ratio has nothing to refer to and would turn into size 0.
  if (m_detectorConfig.frameWidth == 0) return FR_INVALID_ARGUMENT;
  const auto width =
      static_cast<uint32_t>(std::lround(static_cast<double>(m_detectorConfig.frameWidth) * ratio));
  (minimum ? m_detectorConfig.minFaceSize : m_detectorConfig.maxFaceSize) = width;
  return FR_OK;
}

// Matches the key against groups that differ in how the value is read: one byte for flags, a
// 32-bit integer for engine and mode choices, a float for ratios. The caller's buffer must be at
// least that large. Unknown keys give FR_INVALID_ARGUMENT.
int32_t OrviRecognizer2::SetProperty(const char* key, void* value, void* /*reserved*/) {
  if (key == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  const std::string name = key;
  if (name == "FaceRecognizer::SetBatchSize") return FR_NOT_SUPPORT;
  bool* flag = name == "Profiling"                           ? &m_profiling
               : name == "FaceRecognizer::2DAS"              ? &m_antiSpoofingMode
               : name == "FaceRecognizer::2DASWithoutScreen" ? &m_antiSpoofingWithoutScreenMode
                                                             : nullptr;
  if (flag != nullptr) {
    uint8_t byte = 0;
    if (!RecognizerReadValue(value, &byte)) return FR_INVALID_ARGUMENT;
    *flag = byte != 0;
    return FR_OK;
  }
  // The general key sets both overrides at once, the two specific keys one each. A negative engine
  // number is refused before either override changes.
  const bool both = name == "FaceRecognizer::SetInferenceEnginOption";
  const bool detection = both || name == "FaceRecognizer::SetDetectionInferenceEnginOption";
  const bool extraction = both || name == "FaceRecognizer::SetExtractionInferenceEnginOption";
  if (detection || extraction) {
    int32_t engine = 0;
    if (!RecognizerReadValue(value, &engine) || engine < 0) return FR_INVALID_ARGUMENT;
    if (detection) m_detectionEngineOverride = engine;
    if (extraction) m_extractionEngineOverride = engine;
    return FR_OK;
  }
  if (name == "FaceRecognizer::MinFaceWidthRatio") return SetFaceWidthRatio(value, true);
  if (name == "FaceRecognizer::MaxFaceWidthRatio") return SetFaceWidthRatio(value, false);
  if (name == "FaceRecognizer::SetRecognizerMode") {
    int32_t mode = 0;
    // The unsigned comparison refuses negative modes too: -1 becomes 4294967295, which is above 1.
    if (!RecognizerReadValue(value, &mode) || static_cast<uint32_t>(mode) > 1) {
      return FR_INVALID_ARGUMENT;
    }
    // Only a real change of mode resets the dependent options, so setting the current mode again
    // keeps values chosen through SetExtractionOption. Mode 1 starts with stabilizer option 1,
    // mode 0 with 0.
    if (mode != m_recognizerMode) {
      m_recognizerMode = mode;
      m_stabilizerOption = mode != 0 ? 1 : 0;
      m_motionTrackingOption = 0;
    }
    return FR_OK;
  }
  // The stored value takes effect at the next Initialize, which combines it with its own extra
  // bits.
  if (name == "FaceRecognizer::SetRecognizerInitOption") {
    return RecognizerReadValue(value, &m_initOption) ? FR_OK : FR_INVALID_ARGUMENT;
  }
  return FR_INVALID_ARGUMENT;
}

// FR_NOT_FOUND means that the key is not a hardware key, and GetProperty relies on it to go on
// with its other names. The key must not be null, because it goes straight to strcmp.
int32_t OrviRecognizer2::GetHardwareFlag(const char* key, void* value) {
  static const struct {
    const char* key;
    HardwareFlag flag;
  } kRecognizerHardwareKeys[] = {
      {"HardwareEnabled", kHardwareNvGpu},        {"MTKHardwareEnabled", kHardwareMtkNp3},
      {"MTKNP6HardwareEnabled", kHardwareMtkNp6}, {"SNPEHardwareEnabled", kHardwareSnpe},
      {"NXPHardwareEnabled", kHardwareNxp},       {"SNPEDSPHardwareEnabled", kHardwareSnpeDsp},
  };
  for (const auto& entry : kRecognizerHardwareKeys) {
    if (std::strcmp(key, entry.key) != 0) continue;
    // Without an engine every flag reads as 0, whatever the array still holds.
    const uint8_t enabled = m_spEngine != nullptr && m_hardwareFlags[entry.flag] ? 1 : 0;
    return OrviPropertyValue::Write(value, enabled);
  }
  return FR_NOT_FOUND;
}

// Reads the current detector settings, so a changed face size shows at once. The pointer must be
// valid, which GetProperty ensures. A feature type of 0 means no extraction model; the extraction
// fields then become -1 for the speed level and 0 for engine mode and batch size.
int32_t OrviRecognizer2::FillEngineInfo(FR_RecognizerEngineInfo* info) {
  if (info->size < kRecognizerEngineInfoSize) return FR_INCONSISTENT_VERSION;
  const bool has_model = m_featureType != 0;
  info->detectionModelSpeedLevel =
      OndraUtils::ToDetectionModelSpeedLevel(m_detectorConfig.faceDetectionModel, m_fastDetection);
  info->detectionEngineMode = OndraUtils::ToRecognizerEngineMode(m_detectorConfig);
  info->extractionModelSpeedLevel =
      has_model ? OndraUtils::ToExtractModelSpeedLevel(m_featureType, m_featureSubType) : -1;
  info->extractionEngineMode =
      has_model ? OndraUtils::ToRecognizerEngineMode(m_idExtractorConfig) : 0;
  info->maxFrameWidth = m_detectorConfig.frameWidth;
  info->maxFrameHeight = m_detectorConfig.frameHeight;
  info->detectionBatchSize = m_detectorConfig.batchSize;
  info->extractionBatchSize = has_model ? m_idExtractorConfig.batchSize : 0;
  info->minFaceWidthRatio =
      m_detectorConfig.frameWidth == 0
          ? 0.0f
          : static_cast<float>(m_detectorConfig.minFaceSize) / m_detectorConfig.frameWidth;
  return FR_OK;
}

// The value pointer's type depends on the key, and struct answers need their size field filled in
// beforehand. Only the confidence conversion uses the input argument.
int32_t OrviRecognizer2::GetProperty(const char* key, void* value, void* input) {
  if (key == nullptr || value == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  const std::string name = key;
  // Takes m_performanceMutex while m_apiMutex is held. Code holding the performance mutex must
  // therefore not wait for the API mutex, or the two could block each other.
  if (name == "Performance") return GetPerformanceStatus(static_cast<FR_PerformanceStatus*>(value));
  const int32_t hardware = GetHardwareFlag(key, value);
  if (hardware != FR_NOT_FOUND) return hardware;
  if (name == "FaceRecognizer::2DAS") {
    return OrviPropertyValue::Write<uint8_t>(value, m_antiSpoofingMode ? 1 : 0);
  }
  if (name == "FaceRecognizer::2DASWithoutScreen") {
    return OrviPropertyValue::Write<uint8_t>(value, m_antiSpoofingWithoutScreenMode ? 1 : 0);
  }
  if (name == "FaceRecognizer::NumOfGPUDevice") {
    NVCUDALib cuda;
    // The device count is asked for only after the version test passes; otherwise 0 is reported.
    // The library is closed in both cases.
    const int32_t count = cuda.IsCudaSupported(11, 3) ? cuda.GetCudaDeviceCount() : 0;
    cuda.Close();
    return OrviPropertyValue::Write(value, count);
  }
  // Asks this same method for the engine info, which works because the mutex is recursive. The
  // device is the detector's target if either engine mode is 3 or 4, and the CPU otherwise, also
  // when the inner query fails.
  if (name == "FaceRecognizer::CurrentVPUDevice") {
    FR_RecognizerEngineInfo info{};
    info.size = sizeof(info);
    int32_t device = HVF::TARGET_DEVICE_CPU;
    if (GetProperty("FaceRecognizer::EngineInfo", &info, nullptr) == FR_OK) {
      for (int32_t mode : {info.detectionEngineMode, info.extractionEngineMode}) {
        if (mode == 3 || mode == 4) device = m_detectorConfig.targetDevice;
      }
    }
    return OrviPropertyValue::Write(value, device);
  }
  if (name == "FaceRecognizer::MinFaceWidthRatio" || name == "FaceRecognizer::MaxFaceWidthRatio") {
    const bool minimum = name == "FaceRecognizer::MinFaceWidthRatio";
    const uint32_t width = m_detectorConfig.frameWidth;
    const uint32_t face = minimum ? m_detectorConfig.minFaceSize : m_detectorConfig.maxFaceSize;
    // The fallback avoids a division by zero. With a width of 1280, a face size of 320 reads back
    // as 0.25.
    const float ratio = width == 0 ? (minimum ? 0.05f : 1.0f)
                                   : static_cast<float>(face) / static_cast<float>(width);
    return OrviPropertyValue::Write(value, ratio);
  }
  if (name == "FaceRecognizer::ConvertConfidenceToSimilarity") {
    float confidence = 0.0f;
    if (!RecognizerReadValue(input, &confidence)) return FR_INVALID_ARGUMENT;
    float similarity = 0.0f;
    const int32_t result = ConvertConfidenceToSimilarity(confidence, &similarity);
    // The output is written only on success, so a failed conversion leaves the caller's value as
    // it was.
    if (result == FR_OK) OrviPropertyValue::Write(value, similarity);
    return result;
  }
  if (name == "FaceRecognizer::EngineInfo") {
    return FillEngineInfo(static_cast<FR_RecognizerEngineInfo*>(value));
  }
  return FR_INVALID_ARGUMENT;
}

// Uses the same option numbers as SetExtractionOption. An unknown number leaves the output
// untouched, and reading is allowed in either recognizer mode even where writing is not.
int32_t OrviRecognizer2::GetExtractionOption(int32_t option, uint32_t* value) {
  if (value == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  switch (option) {
    case 0:
      *value = m_detectorConfig.minFaceSize;
      return FR_OK;
    case 1:
      *value = m_detectorConfig.maxFaceSize;
      return FR_OK;
    case 2:
      *value = m_extractionOption2;
      return FR_OK;
    case 3:
      *value = static_cast<uint32_t>(
          OndraUtils::ToDetectOutputOrder(m_detectorConfig.detectOutputOrder));
      return FR_OK;
    case 4:
      *value = m_stabilizerOption;
      return FR_OK;
    case 5:
      *value = m_motionTrackingOption;
      return FR_OK;
    case 6:
      *value = m_extractionOption6;
      return FR_OK;
    default:
      return FR_INVALID_ARGUMENT;
  }
}

int32_t OrviRecognizer2::SetExtractionOption(int32_t option, uint32_t value) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  switch (option) {
    case 0:
      m_detectorConfig.minFaceSize = value;
      return FR_OK;
    case 1:
      m_detectorConfig.maxFaceSize = value;
      return FR_OK;
    case 2:
      m_extractionOption2 = value;
      return FR_OK;
    case 3:
      // Stored in the engine's own enumeration; GetExtractionOption converts it back when it is
      // read.
      m_detectorConfig.detectOutputOrder = static_cast<HVF::HVF_DETECT_OUTPUT_ORDER>(
          OndraUtils::ToHVFDetectOutputOrder(static_cast<int32_t>(value)));
      return FR_OK;
    case 4:
      // Only the value 1 is tied to recognizer mode 1, so the option can still be set to 0 in mode
      // 0.
      if (value == 1 && m_recognizerMode != 1) return FR_INVALID_ARGUMENT;
      m_stabilizerOption = value;
      return FR_OK;
    case 5:
      // Here the value 2 is the one that requires mode 1.
      if (value == 2 && m_recognizerMode != 1) return FR_INVALID_ARGUMENT;
      m_motionTrackingOption = value;
      // Switching motion tracking off also drops the trackers, so switching it on later does not
      // continue from old tracks.
      if (value == 0) ResetTracking();
      return FR_OK;
    case 6:
      // Any write needs mode 1, whatever the value.
      if (m_recognizerMode != 1) return FR_INVALID_ARGUMENT;
      m_extractionOption6 = value;
      return FR_OK;
    default:
      return FR_INVALID_ARGUMENT;
  }
}

int32_t OrviRecognizer2::CompareFaceFeature(const FR_FaceFeature* a, const FR_FaceFeature* b,
                                            float* confidence) {
  // The lock is taken before the engine test, so the schemes cannot be changed by another holder
  // of the mutex during the comparison.
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (m_spEngine == nullptr) return FR_NOT_INIT;
  return FaceUtils::CompareFaceFeature(a, b, m_featureSchemes, confidence);
}

// This recognizer offers no stabilized results or aligned faces: this method and the next two
// refuse without touching the output buffer.
int32_t OrviRecognizer2::GetStabilizedFaceAttribute(uint32_t, uint32_t, uint32_t,
                                                    FR_FaceAttribute*) {
  return FR_NOT_SUPPORT;
}

int32_t OrviRecognizer2::GetStabilizedFaceFeature(uint32_t, uint32_t, FR_FaceFeature*) {
  return FR_NOT_SUPPORT;
}

int32_t OrviRecognizer2::GetAlignedFace(uint32_t, uint32_t, uint8_t*) { return FR_NOT_SUPPORT; }

// Needs only the performance mutex, so a direct call does not wait for a long operation under
// m_apiMutex. A larger caller struct keeps its bytes beyond the first 56.
int32_t OrviRecognizer2::GetPerformanceStatus(FR_PerformanceStatus* status) {
  if (status == nullptr) return FR_INVALID_ARGUMENT;
  if (status->size < kRecognizerPerformanceSize) return FR_INCONSISTENT_VERSION;
  std::lock_guard<std::recursive_mutex> lock(m_performanceMutex);
  if (m_pPerformanceStatus == nullptr) return FR_UNEXPECTED;
  std::memcpy(status, m_pPerformanceStatus, kRecognizerPerformanceSize);
  return FR_OK;
}

// Trackers and their ids are emptied together so that neither refers to entries the other has
// lost.
void OrviRecognizer2::ResetTracking() {
  m_motionTrackers.clear();
  m_motionTrackIds.clear();
}

// The two numberings follow no common order, for example 2 becomes 6 and 3 becomes 1, so a cast
// cannot replace the table. Unknown formats give 0.
int32_t OrviRecognizer2::ToFrameFormat(int32_t pixelFormat) {
  switch (pixelFormat) {
    case 1:
      return 8;
    case 2:
      return 6;
    case 3:
      return 1;
    case 4:
      return 3;
    default:
      return 0;
  }
}

int32_t OrviRecognizer2::ReloadSimilaryInfo() {
  // Only the plain models of these families are calibrated.
  if (m_featureType < 7 || m_featureType > 15) return FR_NOT_SUPPORT;
  // Loading into a local map keeps the current curve intact if the file cannot be read or has no
  // entry for this feature type.
  std::map<int32_t, OrviFaceFeatureHelper::SimilarityCurve> curves;
  // The file name is appended without a separator, so m_modelDir has to end with one.
  const int32_t result =
      OrviFaceFeatureHelper::LoadSimilarityCurves(m_modelDir + kRecognizerThresholdFile, &curves);
  if (result != FR_OK) return result;
  const auto found = curves.find(m_featureType);
  if (found == curves.end()) return FR_NOT_SUPPORT;
  // Both arrays are replaced from the same curve, since the conversion uses them as a matching
  // pair.
  m_similarityValues.assign(found->second.similarities.begin(), found->second.similarities.end());
  m_distanceThresholds.assign(found->second.distances.begin(), found->second.distances.end());
  return FR_OK;
}

// Loads the curve on first use and keeps it, so later calls need no file access until one of the
// arrays is empty again. A failed load stores nothing and is tried again on the next call. It
// takes no lock itself; GetProperty calls it with the mutex held.
int32_t OrviRecognizer2::ConvertConfidenceToSimilarity(float confidence, float* similarity) {
  if (similarity == nullptr) return FR_INVALID_ARGUMENT;
  if (m_similarityValues.empty() || m_distanceThresholds.empty()) {
    const int32_t result = ReloadSimilaryInfo();
    if (result < 0) return result;
  }
  *similarity = FaceUtils::ConvertConfidenceToSimilarity(
      m_distanceThresholds.data(), m_distanceThresholds.size(), m_similarityValues.data(),
      m_similarityValues.size(), confidence, FaceUtils::SimilarityRounding::kFused);
  return FR_OK;
}
