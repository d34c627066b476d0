/*
 * Sets up the inference engine behind a still-image detector and turns a caller's picture and
 * faces into engine input. StorePaths has to come first, because RunAttempt builds the library
 * binding, model folder and cache folder from the stored paths. A successful RunAttempt leaves a
 * frame allocator behind, and PrepareFrame refuses to work without it. Finalize drops that
 * allocator but keeps the library binding for the next RunAttempt. Apart from the atomic engine
 * override nothing here is synchronised, so the owner must serialise the calls that change state.
 */
#include "OrviStillImageEngine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "LogMessage.h"
#include "NVCUDALib.h"
#include "OndraUtils.h"
#include "OrviEngineSetup.h"
#include "OrviEngineSupport.h"
#include "OrviSDK/FR_Result.h"

namespace {

constexpr uint32_t kStillImageDefaultSide = 1280;
constexpr uint32_t kStillImageMaxSide = 4096;
constexpr int32_t kStillImageGpuEngine = 1;
constexpr uint32_t kStillImageInfoSize = 24;
constexpr uint32_t kStillImageLandmarkSize = 408;
constexpr uint32_t kStillImageImageSize = 40;

// Zero means "not configured" and gives the default, and larger values are capped: 0 becomes 1280,
// 640 stays 640, 5000 becomes 4096.
uint32_t StillImageSide(uint32_t configured) {
  if (configured == 0) return kStillImageDefaultSide;
  return std::min(configured, kStillImageMaxSide);
}

// Assigning a null pointer to a std::string is undefined, so a null path becomes an empty one,
// which StorePaths then rejects.
const char* StillImageText(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

uint32_t OrviStillImageSettings::FrameWidth() const { return StillImageSide(maxFrameWidth); }
uint32_t OrviStillImageSettings::FrameHeight() const { return StillImageSide(maxFrameHeight); }

void OrviStillImageSettings::Log() const {
  // gpuId is a uint8_t, which a stream would print as a character; the cast makes it a number.
  ORVI_LOG(INFO) << "config's preference=" << preference << ","
                 << "gpuId=" << static_cast<uint32_t>(gpuId) << ","
                 << "maxFrameWH=" << maxFrameWidth << "x" << maxFrameHeight;
}

OrviStillImageEngine::~OrviStillImageEngine() {
  Finalize();
  m_spEngineLib.reset();
}

// The strings are copied, so the caller's pointers need not outlive the call. All three members
// are overwritten and logged before the check, so they hold the new values even when
// FR_CONFIG_ERROR is returned.
int32_t OrviStillImageEngine::StorePaths(const OrviStillImageSettings& settings) {
  m_appBundlePath = StillImageText(settings.appBundlePath);
  m_appDataPath = StillImageText(settings.appDataPath);
  m_appCachePath = StillImageText(settings.appCachePath);
  ORVI_LOG(INFO) << "appBundlePath=" << m_appBundlePath << ","
                 << "appDataPath=" << m_appDataPath << ","
                 << "appCachePath=" << m_appCachePath;
  if (m_appBundlePath.empty() || m_appDataPath.empty() || m_appCachePath.empty()) {
    return FR_CONFIG_ERROR;
  }
  return FR_OK;
}

int32_t OrviStillImageEngine::RunPreference(const OrviStillImageSettings& settings,
                                            const Attempt& attempt) {
  return OrviEngineSetup::RunPreference(settings.preference, {{kGpuTarget, true}}, attempt);
}

// The override wins for both targets. Without one, target 2 gives 1 and target 0 gives 0.
int32_t OrviStillImageEngine::EngineSupport(int32_t target) const {
  const int32_t override = m_engineOverride.load();
  if (override != -1) return override;
  return (target & kGpuTarget) != 0 ? kStillImageGpuEngine : 0;
}

// The value is read as an int32_t, so the caller must point at one. Negative values are ignored,
// which keeps -1 as the "unset" mark and means an override can be replaced but not cleared. The
// detectors call this without their lock, hence the atomic; a new value takes effect at the next
// RunAttempt.
int32_t OrviStillImageEngine::SetEngineOverride(const char* expectedKey, const char* key,
                                                const void* value) {
  if (key == nullptr) return FR_INVALID_ARGUMENT;
  if (std::strcmp(key, expectedKey) == 0 && value != nullptr) {
    const int32_t wanted = *static_cast<const int32_t*>(value);
    if (wanted >= 0) m_engineOverride.store(wanted);
  }
  return FR_INVALID_ARGUMENT;
}

int32_t OrviStillImageEngine::RunAttempt(const OrviStillImageSettings& settings, int32_t target,
                                         HVF::HVFConfig* config, const OrviStillImageTexts& texts,
                                         const CreateWorker& create) {
  ORVI_LOG(INFO) << "config's preference=" << settings.preference << ","
                 << "target preference=" << target << ","
                 << "gpuId=" << static_cast<uint32_t>(settings.gpuId) << ","
                 << "maxFrameWH=" << settings.maxFrameWidth << "x" << settings.maxFrameHeight;
  if (settings.size < 48) return FR_INCONSISTENT_VERSION;
  try {
    // The binding is moved out of the member, so every early return below releases it and the next
    // attempt builds a new one. Only the success path puts it back.
    std::shared_ptr<HVOndraLib> lib = std::move(m_spEngineLib);
    if (lib == nullptr) lib = std::make_shared<HVOndraLib>(m_appBundlePath);
    auto engine = std::make_shared<HVOndra>(lib);
    if (engine->engine == nullptr) return FR_FAIL;
    const std::string modelDir = OrviEngineSetup::ModelDir(m_appBundlePath);
    if (!OrviEngineSupport::MakeCacheDataDir(m_appDataPath, &m_cacheDataDir)) return FR_FAIL;

    // These fields must be filled before the worker is created, because `create` reads the same
    // configuration object.
    config->inferenceEngine = static_cast<HVF::HVF_INFERENCE_ENGINE>(EngineSupport(target));
    config->threadCount = 0;
    config->gpuId = settings.gpuId;
    config->targetDevice = HVF::TARGET_DEVICE_CPU;
    OrviEngineSetup::PointAtCache(config, m_cacheDataDir);
    config->batchSize = 0;
    // The default has to be set before the probe, which may raise it to 1.
    config->precisionMode = 0;
    if (target == kGpuTarget) {
      const int32_t probed = ProbeGpu(engine, modelDir, config);
      if (probed != FR_OK) return probed;
    }
    const int32_t code = create(engine, modelDir);
    if (code != 0) {
      // The library's last error is read right after the failed creation, while `lib` still holds
      // the binding.
      return WorkerFailure(texts, code, target, lib->OndraGetLastError(), *config, modelDir);
    }
    ORVI_LOG(VERBOSE) << texts.created;

    BaseObject::scoped_refptr<IOrviVideoFrameAllocator> allocator;
    // The engine actually configured is passed, not the target, so an override also decides the
    // allocator's memory kind. If this fails, the worker already made is discarded by the
    // detector, which stores it only on FR_OK.
    const int32_t made = MakeAllocator(engine, settings, config->inferenceEngine, allocator.put());
    if (made != FR_OK) return made;
    ORVI_LOG(VERBOSE) << "Create Frame allocator success.";
    // Members are updated only once every step has succeeded.
    m_frameAllocator = allocator;
    m_spEngineLib = std::move(lib);
    return FR_OK;
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
}

// The general GPU check comes first and saves the probe when it fails. The precision mode changes
// only after a successful probe.
int32_t OrviStillImageEngine::ProbeGpu(const std::shared_ptr<HVOndra>& engine,
                                       const std::string& modelDir, HVF::HVFConfig* config) {
  if (!OrviEngineSupport::IsSupportGpu()) return FR_INFERENCE_ENGINE_NOT_SUPPORT;
  const int32_t probe =
      OrviEngineSetup::Probe(*engine, *config, modelDir, OrviEngineSetup::Device::kGpu, true);
  if (probe != FR_OK) return probe;
  if (OrviEngineSetup::ReducedPrecision(*engine)) config->precisionMode = 1;
  return FR_OK;
}

int32_t OrviStillImageEngine::WorkerFailure(const OrviStillImageTexts& texts, int32_t code,
                                            int32_t target, int32_t lastError,
                                            const HVF::HVFConfig& config,
                                            const std::string& modelDir) {
  ORVI_LOG(ERROR) << texts.failToCreate << "ret = " << code << " lastError = " << lastError;
  // These detectors report the engine's code without logging it.
  return OrviEngineSetup::CreationFailure(code, lastError, {texts.missingModel, texts.cpu},
                                          target == 0, config, modelDir, false);
}

int32_t OrviStillImageEngine::MakeAllocator(const std::shared_ptr<HVOndra>& engine,
                                            const OrviStillImageSettings& settings,
                                            int32_t inferenceEngine,
                                            IOrviVideoFrameAllocator** out) {
  // Engine 1 gets memory kind 2, and any other value, overrides included, gets kind 1.
  const int32_t memoryKind = inferenceEngine == kStillImageGpuEngine ? 2 : 1;
  NVCUDALib cuda;
  const int32_t result = OrviEngineSupport::CreateFrameAllocator(
      engine, memoryKind, cuda, settings.gpuId, settings.FrameWidth(), settings.FrameHeight(), 1,
      out);
  // Closed whether or not the allocator was created.
  cuda.Close();
  if (result < 0 && result != FR_OUT_OF_MEMORY) {
    ORVI_LOG(ERROR) << "Intialize Frame Allocator Failed."
                    << " :\nspFrameAllocator->Initialize(&allocatorConfig, nullptr, 0):" << result;
  }
  return result;
}

// Can be called repeatedly: the null check skips an allocator that is already gone.
void OrviStillImageEngine::Finalize() {
  if (m_frameAllocator.get() != nullptr) m_frameAllocator->Finalize();
  m_frameAllocator = nullptr;
}

// `infos` and `landmarks` must not be null even when `count` is 0, because the first record's size
// is read before the loop. On failure `frame` may be partly filled and should not be used.
int32_t OrviStillImageEngine::PrepareFrame(const FR_Image& image, uint32_t count,
                                           const FR_FaceInfo* infos,
                                           const FR_FaceLandmark* landmarks,
                                           OrviStillImageFrame* frame) {
  if (m_frameAllocator.get() == nullptr) return FR_NOT_SUPPORT;
  if (image.size < kStillImageImageSize) return FR_INCONSISTENT_VERSION;
  try {
    frame->boxes.assign(count, HVF::FaceBox{});
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
  FR_VideoFrameAllocateConfig allocate{};
  allocate.size = sizeof(allocate);
  allocate.width = image.width;
  allocate.height = image.height;
  allocate.stride = image.stride;
  allocate.frameType = 1;
  allocate.frameFormat = OndraUtils::ToFrameFormat(image.pixelFormat);
  allocate.outputWidth = image.width;
  allocate.outputHeight = image.height;
  int32_t result = m_frameAllocator->AllocateFrame(&allocate, image.data, frame->video.put());
  if (result < 0) return result;
  // The boxes are converted with the sizes the allocated frame reports, not with the caller's
  // picture size.
  FR_VideoFrameAllocateInfo info{};
  info.size = sizeof(info);
  result = frame->video->GetInfo(&info);
  if (result < 0) return result;
  const auto* infoBytes = reinterpret_cast<const uint8_t*>(infos);
  const auto* landmarkBytes = reinterpret_cast<const uint8_t*>(landmarks);
  // The first record's size is the step for the whole array, so callers may pass records longer
  // than the ones known here. With a size of 32, the third face starts at byte 64. A first size
  // that is too small is caught in the first pass of the loop.
  const uint32_t infoStride = infos->size;
  const uint32_t landmarkStride = landmarks->size;
  for (uint32_t i = 0; i < count; ++i) {
    const auto* face = reinterpret_cast<const FR_FaceInfo*>(infoBytes + size_t{i} * infoStride);
    const auto* points =
        reinterpret_cast<const FR_FaceLandmark*>(landmarkBytes + size_t{i} * landmarkStride);
    if (face->size < kStillImageInfoSize || points->size < kStillImageLandmarkSize) {
      return FR_INCONSISTENT_VERSION;
    }
    OndraUtils::ToHVFFaceBox(*face, info.outputWidth, info.outputHeight, info.frameWidth,
                             info.frameHeight, &frame->boxes[i]);
    // The second overload adds the landmarks to the box that the face record has just filled.
    OndraUtils::ToHVFFaceBox(*points, info.outputWidth, info.outputHeight, info.frameWidth,
                             info.frameHeight, &frame->boxes[i]);
  }
  void* native = nullptr;
  result = frame->video->GetNativeFrame(&native);
  if (result < 0) return result;
  frame->native = static_cast<HVF::Frame*>(native);
  return FR_OK;
}

int32_t OrviStillImageEngine::EngineFailure(int32_t code) {
  ORVI_LOG(ERROR) << "hvf_result:" << code;
  return OndraUtils::ToFRResult(code);
}

// With 2 answers for 3 faces the log reads "2 <answerName> for 3 faces", and the whole request
// fails instead of returning a partial result.
int32_t OrviStillImageEngine::TooFewAnswers(size_t got, const char* answerName, uint32_t count) {
  ORVI_LOG(ERROR) << "hvf_result: " << got << " " << answerName << " for " << count << " faces";
  return FR_FAIL;
}
