/*
 * Runs face recognition on live cameras: a recognizer thread owns the engine work, capturer
 * adapters are registered for it, and engine results are turned into the public records.
 * Initialize starts the thread, waits for its init result and only then sets up the camera manager
 * that capturers come from. Calls that create objects or change the life cycle hold m_apiMutex,
 * while queries read an EngineView, a snapshot replaced as a whole, so a handler can ask even
 * while Finalize waits for it. Cameras live in a map and a scheduler that change together under
 * m_cameraMapMutex. Finalize stops the thread before it releases what the thread uses, and a new
 * Initialize is possible only after that.
 */
#include "OrviPropertyValue.h"
#include "OrviCameraRecognizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#include "CombinedFaceFeatureScheme.h"
#include "FaceResultConversions.h"
#include "FaceUtils.h"
#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviCameraManager.h"
#include "OrviCameraRecognizerEngineView.h"
#include "OrviEngineSupport.h"
#include "OrviFaceFeatureHelper.h"
#include "OrviSDK/FR_Result.h"
#include "OrviVideoFrameRenderer.h"

namespace {

// Serves both as the smallest size accepted from a caller and as the number of bytes copied, so a
// caller with a longer record is accepted and its extra tail is ignored.
constexpr uint32_t kCameraConfigSize = sizeof(FR_CameraRecognizerConfig);
constexpr uint32_t kCameraSchemeSize = sizeof(FR_FaceFeatureScheme);
constexpr uint32_t kCameraQueueSize = 1000;
// Appended directly to the model folder with no separator in between, so the folder string has to
// end with one.
constexpr const char* kCameraThresholdFile = "face_feature_threshold/model_threshold.json";

// The position matters: key i belongs to m_dispatcherThreadCounts[i]. A new key needs its counter
// at the same index, and the table must not be shorter than that array.
const char* const kCameraDispatcherKeys[] = {
    "DetectDispatcherThreadCount",           "ExtractDispatcherThreadCount",
    "IdExtractDispatcherThreadCount",        "PoseExtractDispatcherThreadCount",
    "AttrExtractDispatcherThreadCount",      "MaskCheckDispatcherThreadCount",
    "MaskExtractDispatcherThreadCount",      "MaskIdExtractDispatcherThreadCount",
    "OcclusionExtractDispatcherThreadCount", "MaskPoseExtractDispatcherThreadCount",
    "QualityVerifierDispatcherThreadCount"};

// Parallel to EngineView::hardwareFlags: GetProperty answers key i with flag i, so the order has
// to follow the flag indexes.
const char* const kCameraHardwareKeys[] = {"MovidiusEnabled",       "MTKHardwareEnabled",
                                           "MTKNP6HardwareEnabled", "SNPEHardwareEnabled",
                                           "NXPHardwareEnabled",    "SNPEDSPHardwareEnabled"};

// The starting point for both the stand-alone detector and the detector inside the tracker
// configuration; the constructor copies one into the other.
HVF::HVFDetectorConfig CameraDefaultDetectorConfig() {
  HVF::HVFDetectorConfig config{};
  config.inferenceEngine = HVF::HVF_IE_SOFTWARE_DNN;
  config.targetDevice = HVF::TARGET_DEVICE_CPU;
  config.faceDetectionModel = static_cast<HVF::HVF_FACE_DETECTION_MODEL>(10);
  config.landmarkModel = 3;
  config.frameWidth = 640;
  config.frameHeight = 640;
  config.minFaceSize = 32;
  // The cast wraps to 4294967294, one below the largest uint32_t, so in practice there is no upper
  // limit on the face size.
  config.maxFaceSize = static_cast<uint32_t>(-2);
  config.detectOutputOrder = static_cast<HVF::HVF_DETECT_OUTPUT_ORDER>(1);
  return config;
}

int32_t CameraConvert(const std::vector<float>& values, const std::vector<float>& thresholds,
                      float confidence, float* similarity) {
  *similarity = FaceUtils::ConvertConfidenceToSimilarity(
      thresholds.data(), thresholds.size(), values.data(), values.size(), confidence,
      FaceUtils::SimilarityRounding::kFused);
  // The conversion reports no error of its own; the callers make sure beforehand that a curve is
  // loaded.
  return FR_OK;
}

// Reads one feature type's calibration curve from the model folder's threshold file.
int32_t CameraLoadCurve(const std::string& modelDir, int32_t featureType,
                        std::vector<float>* values, std::vector<float>* thresholds) {
  // Only types 7 to 15 can have a curve. Others, such as a type that is still unset, are turned
  // away before the file is opened.
  if (featureType < 7 || featureType > 15) return FR_NOT_SUPPORT;
  std::map<int32_t, OrviFaceFeatureHelper::SimilarityCurve> curves;
  const int32_t result =
      OrviFaceFeatureHelper::LoadSimilarityCurves(modelDir + kCameraThresholdFile, &curves);
  if (result != FR_OK) return result;
  // A type within the range may still be absent from the file, which gives the same result as a
  // type outside it.
  const auto found = curves.find(featureType);
  if (found == curves.end()) return FR_NOT_SUPPORT;
  // Both outputs are written only after every check has passed, so a failed reload keeps the
  // previous curve. assign replaces the old points instead of adding to them.
  values->assign(found->second.similarities.begin(), found->second.similarities.end());
  thresholds->assign(found->second.distances.begin(), found->second.distances.end());
  return FR_OK;
}

}  // namespace

// Fills every configuration with defaults and then publishes a first view. The query methods
// dereference the current view without a null check, so one has to exist before the first call.
OrviCameraRecognizer::OrviCameraRecognizer()
    : hv_utility::thread::HVThread("CameraRecognizer"),
      m_detectorConfig(CameraDefaultDetectorConfig()) {
  ResetConfig();
  m_extractorConfigs.fill(OrviEngineSupport::DefaultAttrConfig());
  m_trackerConfig.detector = m_detectorConfig;
  m_trackerConfig.matcher = OrviEngineSupport::DefaultAttrConfig();
  m_trackerConfig.feature_threshold = true;
  m_trackerConfig.detection_interval = 500;
  PublishEngineView();
}

// Calls FinalizeAll and not Finalize, since Finalize refuses to work inside a handler and would
// leave the thread running. The engine is released before its library because the engine is built
// on it.
OrviCameraRecognizer::~OrviCameraRecognizer() {
  FinalizeAll();
  m_spEngine.reset();
  m_spEngineLib.reset();
}

bool OrviCameraRecognizer::CreateInstance(IOrviCameraRecognizer** out) {
  return BaseObject::CreateRefCounted<OrviCameraRecognizer>(out);
}

// Only id 1 is answered here, with the recognizer interface; other ids are left to the base class.
bool OrviCameraRecognizer::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviCameraRecognizer*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

// Clearing also drops the three path pointers, which refer to this object's strings. The size is
// put back so that the record stays valid by its own rule.
void OrviCameraRecognizer::ResetConfig() {
  m_config = FR_CameraRecognizerConfig{};
  m_config.size = kCameraConfigSize;
}

// Checks the arguments, copies the configuration, starts the thread and waits for its verdict. A
// failure after StartThread, such as a timeout or a camera manager error, does not stop the
// thread: Finalize has to be called before the next attempt, or ThreadExists makes it return
// FR_NOT_INIT.
int32_t OrviCameraRecognizer::Initialize(const FR_CameraRecognizerConfig* config, int32_t reserved,
                                         IOrviCameraRecognizerHandler* handler) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  // The size is tested before other fields are read, because a shorter record would not contain
  // them all.
  if (config->size < kCameraConfigSize) return FR_INCONSISTENT_VERSION;
  ORVI_LOG(INFO) << "preference=" << config->preference << ","
                 << "detectionModelSpeedLevel=" << config->detectionModelSpeedLevel << ","
                 << "maxDetectionThreads=" << config->maxDetectionThreads << ","
                 << "extractionModelSpeedLevel=" << config->extractionModelSpeedLevel << ","
                 << "maxExtractionThreads=" << config->maxExtractionThreads << ","
                 << "advancedExtractionModelSpeedLevel="
                 << config->advancedExtractionModelSpeedLevel << ","
                 << "maxAdvancedExtractionThreads=" << config->maxAdvancedExtractionThreads << ","
                 << "maxAdvancedExtractionInstance=" << config->maxAdvancedExtractionInstance << ","
                 << "gpuId=" << config->gpuId << ","
                 << "minFaceWidth=" << config->minFaceWidth << ","
                 << "detectOutputOrder=" << config->detectOutputOrder << ","
                 << "preferredDetectionBatchSize=" << config->preferredDetectionBatchSize << ","
                 << "preferredExtractionBatchSize=" << config->preferredExtractionBatchSize << ","
                 << "maxFrameWH=" << config->maxFrameWidth << "x" << config->maxFrameHeight << ","
                 << "minFaceWidthRatio=" << config->minFaceWidthRatio << ","
                 << "maxNumOfCameras=" << config->maxNumOfCameras;
  // The reserved argument has to be 0; other values are refused, not ignored.
  if (handler == nullptr || reserved != 0) return FR_INVALID_ARGUMENT;
  // Set up again from its own handler, the recognizer would wait for that handler to end.
  if (m_handlerCalls.InHandler()) return FR_UNEXPECTED;
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  // A running (or failed, not yet finalized) thread still reads the configuration and the wake
  // event: they are not replaced under it.
  if (ThreadExists()) return FR_NOT_INIT;
  // The paths are copied into members because the caller's buffers need not outlive this call,
  // while m_config keeps pointing at them.
  m_appBundlePath = OrviPropertyValue::OrEmpty(config->appBundlePath);
  m_appDataPath = OrviPropertyValue::OrEmpty(config->appDataPath);
  m_appCachePath = OrviPropertyValue::OrEmpty(config->appCachePath);
  ORVI_LOG(INFO) << "appBundlePath=" << m_appBundlePath << ","
                 << "appDataPath=" << m_appDataPath << ","
                 << "appCachePath=" << m_appCachePath;
  // All three folders are required; a single empty one stops the setup before a thread exists.
  if (m_appBundlePath.empty() || m_appDataPath.empty() || m_appCachePath.empty()) {
    return FR_CONFIG_ERROR;
  }
  for (const int32_t level :
       {config->extractionModelSpeedLevel, config->advancedExtractionModelSpeedLevel}) {
    // Starts as false, so a level that the helper leaves unanswered counts as unsupported. Both
    // the plain and the advanced level have to pass.
    bool supported = false;
    OndraUtils::IsSupportedExtractModelSpeedLevel(level, &supported);
    if (!supported) return FR_NOT_SUPPORT_DEPRECATED;
  }
  // Copies exactly the known part of the record. The lines after it must follow: they replace the
  // caller's size and path pointers, which this copy has just brought along.
  std::memcpy(&m_config, config, kCameraConfigSize);
  m_config.size = kCameraConfigSize;
  m_config.appBundlePath = m_appBundlePath.c_str();
  m_config.appDataPath = m_appDataPath.c_str();
  m_config.appCachePath = m_appCachePath.c_str();
  m_scopedHandler.SetTarget(handler);
  m_pResultHandler = &m_scopedHandler;
  // Has to exist before StartThread, since the thread reads it. FinalizeAll drops it, so each run
  // gets a new event that carries no signal from the last one.
  m_wakeEvent = std::make_shared<hv_utility::thread::HVEvent>(false, false);
  // Published before the thread starts, so a query made from now on already sees the new bundle
  // path.
  PublishEngineView();
  try {
    // A refused start and a system_error from thread creation both end as FR_NOT_INIT; the
    // exception does not reach the caller.
    if (!StartThread()) return FR_NOT_INIT;
  } catch (const std::system_error& e) {
    ORVI_LOG(ERROR) << "failed to start the recognizer thread: " << e.what();
    return FR_NOT_INIT;
  }
  // The wait is limited to m_initWaitMs. On a timeout the thread goes on, and only this call gives
  // up.
  if (!m_initDoneEvent.Wait(static_cast<int32_t>(m_initWaitMs))) return FR_NOT_INIT;
  // Negative values are failures. Zero and positive values count as success, and a positive one is
  // passed on to the caller at the end.
  if (m_initResult.load() < 0) return m_initResult.load();
  // Comes after the thread has reported success, so a failed engine start leaves m_cameraManager
  // null and the capturer methods keep answering FR_NOT_INIT.
  const int32_t result = StartCameraManager();
  if (result < 0) return result;
  return m_initResult.load();
}

// Works on a local reference and moves it into m_cameraManager only once the manager has been
// initialized. On failure that reference is dropped and the member stays as it was, so a non-null
// member means a usable manager.
int32_t OrviCameraRecognizer::StartCameraManager() {
  BaseObject::scoped_refptr<IOrviCameraManager> manager;
  if (!OrviCameraManager::CreateInstance(manager.put())) return FR_OUT_OF_MEMORY;
  // The path pointers refer to member strings, which stay unchanged until the next Initialize. The
  // options value is 3 when m_gpuEnabled is set and 8 otherwise.
  const FR_CameraManagerConfig config{40,
                                      0,
                                      m_appBundlePath.c_str(),
                                      m_appDataPath.c_str(),
                                      m_appCachePath.c_str(),
                                      m_gpuEnabled ? 3u : 8u,
                                      0};
  const int32_t result = manager->Initialize(&config);
  if (result < 0) return result;
  m_cameraManager = std::move(manager);
  return FR_OK;
}

int32_t OrviCameraRecognizer::Finalize() {
  // Finalized from its own handler, the recognizer would wait for that handler to end.
  if (m_handlerCalls.InHandler()) return FR_UNEXPECTED;
  return FinalizeAll();
}

// Shared by Finalize and the destructor. It also runs on a recognizer that was never initialized
// or failed halfway, which is why the allocator and the manager are tested for null. The order
// goes from the thread, through the objects it uses, to the state the next Initialize relies on.
int32_t OrviCameraRecognizer::FinalizeAll() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  // Announces that the holder of the API lock is waiting for handlers. A method called from a
  // handler that then gets no lock from m_handlerCalls returns FR_NOT_INIT, where blocking would
  // make both sides wait for each other. Declared after the lock, it ends before the lock is
  // released.
  const HandlerCalls::Waiting waiting(m_handlerCalls);
  // Has to come first: the thread still uses the engine objects, the tasks, the cameras and the
  // wake event that are released below.
  StopThread();
  ReleaseEngineObjects();
  ClearPendingTasks();
  {
    // Locked in a block of its own, so this mutex and m_cameraMapMutex are not held together and
    // no order between them arises here.
    std::lock_guard<std::recursive_mutex> retired(m_retiredCamerasMutex);
    m_retiredCameras.clear();
  }
  {
    // The map and the scheduler are emptied under one lock, as AddCapturer fills them, so no id is
    // left in one without the other.
    std::lock_guard<std::recursive_mutex> cameras(m_cameraMapMutex);
    m_cameras.clear();
    m_scheduler.Clear();
    m_lastTotalFps = 0;
  }
  if (m_frameAllocator) m_frameAllocator->Finalize();
  // An engine set up before a failed dispatcher start is still there: it goes now.
  FinalizeInferenceEngine();
  // The manager is finalized explicitly before the reference is dropped, as dropping it alone need
  // not destroy an object that others still hold.
  if (m_cameraManager) m_cameraManager->Finalize();
  m_cameraManager = nullptr;
  // Replaces the last run's result, so an old success cannot be read as the outcome of the next
  // start.
  m_initResult.store(FR_UNEXPECTED);
  m_errorEvent.Reset();
  // A signal left over would let the next Initialize pass its wait before the new thread has
  // reported. Several methods also poll this event with Wait(0) to learn whether the recognizer is
  // ready.
  m_initDoneEvent.Reset();
  m_wakeEvent.reset();
  m_pResultHandler = nullptr;
  ResetConfig();
  return FR_OK;
}

// Gives the scheme of the plain model for 0 and of the advanced model for 1. The record is cleared
// before the remaining checks, so every later failure leaves it zeroed except for its size.
int32_t OrviCameraRecognizer::GetFeatureScheme(int32_t which, FR_FaceFeatureScheme* scheme) {
  if (scheme == nullptr) return FR_INVALID_ARGUMENT;
  if (scheme->size < kCameraSchemeSize) return FR_INCONSISTENT_VERSION;
  std::memset(scheme, 0, kCameraSchemeSize);
  scheme->size = kCameraSchemeSize;
  // A handler may ask while Finalize waits for it: the view, not the API lock.
  if (!m_initDoneEvent.Wait(0)) return FR_NOT_INIT;
  if (which != 0 && which != 1) return FR_INVALID_ARGUMENT;
  const std::shared_ptr<const EngineView> view = CurrentEngineView();
  const EngineView::FeatureModel& model = which == 1 ? view->advancedFeature : view->feature;
  // An empty list means that the chosen model has no scheme to report, which has its own result
  // code, distinct from a recognizer that is not ready.
  if (model.schemes.empty()) return -45;
  // With a mask companion the features are combined ones, so a scheme built from all the model's
  // schemes is returned in place of the first one.
  if (model.maskCompanion) {
    int32_t result = FR_OK;
    FaceUtils::CombinedFaceFeatureScheme combined(model.type, model.subType, 1, model.schemes,
                                                  &result);
    // The constructor reports through this variable; the combined scheme is read only after the
    // check.
    if (result < 0) return result;
    std::memcpy(scheme, &combined.GetCombinedFaceFeatureScheme(), kCameraSchemeSize);
    return FR_OK;
  }
  // Without a companion only the thresholds of the first scheme and the model's type and subtype
  // are filled in; the other fields keep their zeros.
  std::memcpy(scheme->precisionThreshold, model.schemes.front().precisionThreshold,
              sizeof(scheme->precisionThreshold));
  scheme->featureType = model.type;
  scheme->featureSubType = model.subType;
  return FR_OK;
}

// Obtains the module's capturer by index and has AddCapturer wrap and register it. The returned
// camera id is the key that other calls, such as EnableSeiFaceParseCamera, expect.
int32_t OrviCameraRecognizer::CreateCameraCapturer(int32_t cameraIndex,
                                                   const FR_CameraCapturerConfig* config,
                                                   IOrviCameraCapturer** capturer,
                                                   uint64_t* cameraId) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < sizeof(FR_CameraCapturerConfig)) return FR_INCONSISTENT_VERSION;
  if (capturer == nullptr || cameraId == nullptr) return FR_INVALID_ARGUMENT;
  const auto lock = m_handlerCalls.Lock(m_apiMutex);
  // The lock object is tested first because it can come back empty. Wait(0) does not block, it
  // only asks whether the thread has finished its setup.
  if (!lock || !m_initDoneEvent.Wait(0) || !m_cameraManager) return FR_NOT_INIT;
  BaseObject::scoped_refptr<IOrviCameraCapturer> module;
  const int32_t result = m_cameraManager->CreateCameraCapturer(cameraIndex, config, module.put());
  if (result < 0) return result;
  return AddCapturer(module.get(), config->cameraType, capturer, cameraId);
}

// The same path as the overload above, but the manager looks the camera up by name. Keep the
// checks of the two in step.
int32_t OrviCameraRecognizer::CreateCameraCapturer(const char* cameraName,
                                                   const FR_CameraCapturerConfig* config,
                                                   IOrviCameraCapturer** capturer,
                                                   uint64_t* cameraId) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < sizeof(FR_CameraCapturerConfig)) return FR_INCONSISTENT_VERSION;
  if (capturer == nullptr || cameraId == nullptr) return FR_INVALID_ARGUMENT;
  const auto lock = m_handlerCalls.Lock(m_apiMutex);
  if (!lock || !m_initDoneEvent.Wait(0) || !m_cameraManager) return FR_NOT_INIT;
  BaseObject::scoped_refptr<IOrviCameraCapturer> module;
  const int32_t result = m_cameraManager->CreateCameraCapturer(cameraName, config, module.put());
  if (result < 0) return result;
  return AddCapturer(module.get(), config->cameraType, capturer, cameraId);
}

// Wraps the module's capturer in an adapter and registers it as a camera. Both callers hold the
// API lock, which keeps m_wakeEvent and m_config in place meanwhile. The two outputs are written
// only after everything has succeeded.
int32_t OrviCameraRecognizer::AddCapturer(IOrviCameraCapturer* moduleCapturer, int32_t cameraType,
                                          IOrviCameraCapturer** capturer, uint64_t* cameraId) {
  BaseObject::scoped_refptr<OrviCameraCapturerAdapter> adapter;
  // The recognizer thread drops the allocator when an engine error ends it: read from the view.
  const std::shared_ptr<const EngineView> view = CurrentEngineView();
  // The shared wake event ties the adapter to the recognizer thread, which uses the same event;
  // the adapter also receives the queue size, GPU id and camera type.
  const int32_t result = OrviCameraCapturerAdapter::CreateInstance(
      kCameraQueueSize, static_cast<uint32_t>(m_config.gpuId), cameraType,
      view->frameAllocator.get(), moduleCapturer, m_wakeEvent, adapter.put());
  if (result < 0) return result;
  IOrviCameraCapturer* handed = nullptr;
  // The interface is obtained before registration, so a failure here leaves no entry behind in the
  // map or the scheduler.
  if (!adapter->QueryInterface(1, reinterpret_cast<void**>(&handed)) || handed == nullptr) {
    return FR_UNEXPECTED;
  }
  // Callers know a camera by the address of its interface for as long as they hold it.
  const auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handed));
  {
    // Both containers change under this one lock, so a reader holding it sees a new camera in both
    // or in neither.
    std::lock_guard<std::recursive_mutex> cameras(m_cameraMapMutex);
    m_cameras[id] = adapter;
    m_scheduler.AddCamera(id);
  }
  *cameraId = id;
  *capturer = handed;
  return FR_OK;
}

// Passes the request to the camera manager. Unlike the capturer methods, it reports a missing
// manager as FR_UNEXPECTED and keeps FR_NOT_INIT for the case where no lock was obtained.
int32_t OrviCameraRecognizer::CreateCameraEnumerator(const FR_CameraEnumeratorConfig* config,
                                                     IOrviCameraEnumerator** enumerator) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < sizeof(FR_CameraEnumeratorConfig)) return FR_INCONSISTENT_VERSION;
  const auto lock = m_handlerCalls.Lock(m_apiMutex);
  if (!lock) return FR_NOT_INIT;
  if (!m_cameraManager) return FR_UNEXPECTED;
  const int32_t result = m_cameraManager->CreateCameraEnumerator(config, enumerator);
  // Positive success codes of the manager are reduced to FR_OK; errors pass unchanged.
  return result > 0 ? FR_OK : result;
}

int32_t OrviCameraRecognizer::CreateVideoFrameRenderer(IOrviVideoFrameRenderer** renderer) {
  if (renderer == nullptr) return FR_INVALID_ARGUMENT;
  const auto lock = m_handlerCalls.Lock(m_apiMutex);
  if (!lock) return FR_NOT_INIT;
  // Holding the view keeps the engine and the allocator alive for this call, even if the
  // recognizer thread drops its own references meanwhile.
  const std::shared_ptr<const EngineView> view = CurrentEngineView();
  if (!m_initDoneEvent.Wait(0) || view->engine == nullptr || !view->frameAllocator) {
    return FR_NOT_INIT;
  }
  BaseObject::scoped_refptr<IOrviVideoFrameRenderer> created;
  if (!OrviVideoFrameRenderer::CreateInstance(view->engine, created.put())) {
    return FR_OUT_OF_MEMORY;
  }
  // Filled by position, so the order has to match the record: size, largest frame width and
  // height, GPU id, memory kind. The limits come from the configuration given to Initialize.
  const FR_VideoFrameRendererConfig config{sizeof(FR_VideoFrameRendererConfig),
                                           m_config.maxFrameWidth, m_config.maxFrameHeight,
                                           m_config.gpuId, view->frameMemoryKind};
  // The renderer reaches the caller only after this succeeds; otherwise the local reference
  // releases it and the output stays untouched.
  const int32_t result = created->Initialize(&config);
  if (result < 0) return result;
  *renderer = created.release();
  return FR_OK;
}

// Copies the adapter reference under the map lock and calls the adapter after leaving it. The
// reference keeps the adapter alive if Finalize clears the map in between, and the map lock is not
// held during a call into other code.
int32_t OrviCameraRecognizer::EnableSeiParseCamera(bool enable, uint64_t cameraId) {
  BaseObject::scoped_refptr<OrviCameraCapturerAdapter> adapter;
  {
    std::lock_guard<std::recursive_mutex> cameras(m_cameraMapMutex);
    const auto found = m_cameras.find(cameraId);
    if (found == m_cameras.end()) return FR_INVALID_ARGUMENT;
    adapter = found->second;
  }
  adapter->EnableSeiFaceParse(enable);
  return FR_OK;
}

// Looks the key up in the table and returns the counter at the same index. Null means that the key
// is no dispatcher key, and SetProperty then rejects it.
std::atomic<int32_t>* OrviCameraRecognizer::DispatcherThreadCount(const std::string& key) {
  for (size_t i = 0; i < m_dispatcherThreadCounts.size(); ++i) {
    if (key == kCameraDispatcherKeys[i]) return &m_dispatcherThreadCounts[i];
  }
  return nullptr;
}

// Every value is an atomic read by the recognizer thread (or the camera map under its own lock),
// so no API lock is taken: a handler may set them while Finalize waits for it.
int32_t OrviCameraRecognizer::SetProperty(const char* key, void* value, void* value2) {
  // Both pointers are needed for every key; value2 is required only by the key that names a
  // camera.
  if (key == nullptr || value == nullptr) return FR_INVALID_ARGUMENT;
  const std::string name(key);
  if (name == "NewDropFrameEnabled") {
    m_newDropFrameEnabled = OrviPropertyValue::Read<bool>(value);
    return FR_OK;
  }
  if (name == "QualityVerifierEnabled") {
    m_qualityVerifierEnabled = OrviPropertyValue::Read<bool>(value);
    return FR_OK;
  }
  if (name == "EnableSeiFaceParseCamera") {
    if (value2 == nullptr) return FR_INVALID_ARGUMENT;
    // Here value holds the switch and value2 the camera id that CreateCameraCapturer returned; an
    // unknown id gives FR_INVALID_ARGUMENT.
    return EnableSeiParseCamera(OrviPropertyValue::Read<bool>(value), OrviPropertyValue::Read<uint64_t>(value2));
  }
  if (name == "PreferCameraMaxDelay") {
    m_preferCameraMaxDelay = OrviPropertyValue::Read<int32_t>(value);
    return FR_OK;
  }
  // Tried after the fixed names, so one branch covers all the dispatcher keys. The number is
  // stored as given, without a range check.
  if (std::atomic<int32_t>* count = DispatcherThreadCount(name)) {
    *count = OrviPropertyValue::Read<int32_t>(value);
    return FR_OK;
  }
  return FR_INVALID_ARGUMENT;
}

// Takes the first source that applies: the stored count when the Movidius flag is set, then the
// running engine, then a temporary engine loaded from the given folder. The folder is therefore
// needed, and looked at, only when neither of the others is available.
int32_t OrviCameraRecognizer::QueryVpuDevices(const EngineView& view, int32_t* count,
                                              const char* directory) {
  uint32_t vpus = 0;
  if (view.hardwareFlags[kHardwareMovidius])
    return OrviPropertyValue::Write(count, static_cast<int32_t>(view.vpuCount));
  if (view.engine != nullptr) {
    if (!view.engine->QueryOpenvinoVpuCount(HVF::TARGET_DEVICE_VPU, &vpus)) return FR_FAIL;
    return OrviPropertyValue::Write(count, static_cast<int32_t>(vpus));
  }
  if (directory == nullptr) return FR_INVALID_ARGUMENT;
  // Only the configured bundle may be loaded: any other folder would run a library the caller
  // merely named.
  std::error_code error;
  const std::filesystem::path asked(directory);
  // A relative path would depend on the current working directory. An empty bundle path means that
  // nothing has been configured to compare with.
  if (!asked.is_absolute() || view.bundlePath.empty()) return FR_INVALID_ARGUMENT;
  // canonical resolves links and dot parts, so /a/./b and /a/b compare equal. It also fails for a
  // path that does not exist, which ends as an invalid argument.
  const auto askedCanonical = std::filesystem::canonical(asked, error);
  if (error) return FR_INVALID_ARGUMENT;
  const auto bundleCanonical = std::filesystem::canonical(view.bundlePath, error);
  if (error || askedCanonical != bundleCanonical) return FR_INVALID_ARGUMENT;
  try {
    // The library and engine exist only for this query. The engine is declared second and so
    // destroyed first, and the count is already in vpus by the time both are gone.
    auto lib = std::make_shared<HVOndraLib>(askedCanonical.string());
    auto engine = std::make_shared<HVOndra>(lib);
    if (engine->engine == nullptr) {
      ORVI_LOG(ERROR) << "create Ondra library is failed!!";
      return FR_FAIL;
    }
    if (!engine->QueryOpenvinoVpuCount(HVF::TARGET_DEVICE_VPU, &vpus)) return FR_FAIL;
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
  return OrviPropertyValue::Write(count, static_cast<int32_t>(vpus));
}

// Reads the view only, so it takes no API lock: a handler may ask while Finalize waits for it.
int32_t OrviCameraRecognizer::GetProperty(const char* key, void* value, void* value2) {
  if (key == nullptr || value == nullptr) return FR_INVALID_ARGUMENT;
  const std::string name(key);
  // Taken once, so a single answer cannot mix the states before and after a new view is published.
  const std::shared_ptr<const EngineView> view = CurrentEngineView();
  const bool engine = view->engine != nullptr;
  if (name == "NumOfGPUDevice") {
    NVCUDALib cuda;
    // Without support for CUDA 11.3 the answer is 0 and not an error. This key needs no engine, so
    // it also works before Initialize.
    const int32_t count = cuda.IsCudaSupported(11, 3) ? cuda.GetCudaDeviceCount() : 0;
    cuda.Close();
    return OrviPropertyValue::Write(value, count);
  }
  if (name == "HardwareEnabled") {
    // Combined with the engine test, so the flag reads as false while no engine is present,
    // whatever the view holds.
    return OrviPropertyValue::Write(value, engine && view->gpuEnabled);
  }
  for (size_t i = 0; i < kHardwareFlagCount; ++i) {
    if (name == kCameraHardwareKeys[i]) {
      return OrviPropertyValue::Write(value, engine && view->hardwareFlags[i]);
    }
  }
  if (name == "NumOfVPUDevice") {
    return QueryVpuDevices(*view, static_cast<int32_t*>(value), static_cast<const char*>(value2));
  }
  // Two keys share one branch: plain selects the ordinary model's curve, otherwise the advanced
  // one is used.
  const bool plain = name == "CameraRecognizer::ConvertConfidenceToSimilarity";
  if (plain || name == "CameraRecognizer::ConvertAdvConfidenceToSimilarity") {
    if (value2 == nullptr) return FR_INVALID_ARGUMENT;
    float similarity = 0.0f;
    // For these keys value2 is the input, the confidence, and value receives the similarity.
    const float confidence = OrviPropertyValue::Read<float>(value2);
    const int32_t result = plain ? ConvertConfidenceToSimilarity(confidence, &similarity)
                                 : ConvertAdvConfidenceToSimilarity(confidence, &similarity);
    // The caller's value is written only on success; on an error it keeps what it held.
    if (result == FR_OK) OrviPropertyValue::Write(value, similarity);
    return result;
  }
  if (name == "CameraRecognizer::EngineInfo") {
    return FillEngineInfo(*view, static_cast<FR_CameraEngineInfo*>(value));
  }
  return FR_INVALID_ARGUMENT;
}

// Describes the configuration actually in use, taken from the view. The caller has to set
// info->size beforehand, because it is checked before anything is written.
int32_t OrviCameraRecognizer::FillEngineInfo(const EngineView& view, FR_CameraEngineInfo* info) {
  if (info->size < sizeof(FR_CameraEngineInfo)) return FR_INCONSISTENT_VERSION;
  // The tracker's own detector settings count only when the tracker is used and there is no
  // separate face detector; in all other cases the detector configuration applies.
  const bool trackerOnly = view.useFaceTracker && !view.hasFaceDetector;
  const HVF::HVFDetectorConfig& d = trackerOnly ? view.trackerConfig.detector : view.detectorConfig;
  const HVF::HVFFaceAttrConfig& x =
      view.useFaceTracker ? view.trackerConfig.matcher : view.extractorConfigs[0];
  const EngineView::FeatureModel& feature = view.feature;
  const EngineView::FeatureModel& advanced = view.advancedFeature;
  info->detectionModelSpeedLevel =
      OndraUtils::ToDetectionModelSpeedLevel(d.faceDetectionModel, view.fastDetection);
  info->detectionEngineMode = OndraUtils::ToRecognizerEngineMode(d);
  // An absent model shows as speed level -1, engine mode 0 and, for the plain model, batch size 0.
  // A level of 0 would not tell the caller that the model is missing.
  info->extractionModelSpeedLevel =
      feature.present() ? OndraUtils::ToExtractModelSpeedLevel(feature.type, feature.subType) : -1;
  info->extractionEngineMode = feature.present() ? OndraUtils::ToRecognizerEngineMode(x) : 0;
  info->advancedExtractionModelSpeedLevel =
      advanced.present() ? OndraUtils::ToExtractModelSpeedLevel(advanced.type, advanced.subType)
                         : -1;
  info->advancedExtractionEngineMode =
      advanced.present() ? OndraUtils::ToRecognizerEngineMode(view.extractorConfigs[1]) : 0;
  info->frameWidth = d.frameWidth;
  info->frameHeight = d.frameHeight;
  info->detectionBatchSize = d.batchSize;
  info->extractionBatchSize = feature.present() ? view.extractorConfigs[0].batchSize : 0;
  // The smallest face as a share of the frame width: the constructor's defaults give 32 / 640 =
  // 0.05. A width of 0 gives 0 instead of a division by zero.
  info->minFaceWidthRatio =
      d.frameWidth != 0 ? static_cast<float>(d.minFaceSize) / static_cast<float>(d.frameWidth) : 0;
  return FR_OK;
}

// Takes no lock but the view's: handlers compare features as frames come, also while Finalize
// or an engine error releases the engine.
int32_t OrviCameraRecognizer::CompareFaceFeature(const FR_FaceFeature* a, const FR_FaceFeature* b,
                                                 float* confidence) {
  const std::shared_ptr<const EngineView> view = CurrentEngineView();
  // The engine serves only as a sign of readiness; the comparison itself uses the plain model's
  // schemes, which the local view keeps alive until it is done.
  if (view->engine == nullptr) return FR_NOT_INIT;
  return FaceUtils::CompareFaceFeature(a, b, view->feature.schemes, confidence);
}

std::shared_ptr<const OrviCameraRecognizer::EngineView> OrviCameraRecognizer::CurrentEngineView()
    const {
  // The lock covers only the copy of the pointer. The caller then owns a share of the view and
  // reads it without a lock, as published views are const.
  std::lock_guard<std::recursive_mutex> lock(m_engineObjectsMutex);
  return m_engineView;
}

// Copies the engine-related members into a new view and swaps it in. Changes to those members stay
// invisible to the query methods until this runs again, so it has to follow each such change. The
// members are read before the lock is taken; the lock guards only the swap.
void OrviCameraRecognizer::PublishEngineView() {
  auto view = std::make_shared<EngineView>();
  view->engine = m_spEngine;
  view->frameAllocator = m_frameAllocator;
  view->frameMemoryKind = m_frameMemoryKind;
  view->bundlePath = m_appBundlePath;
  view->modelDir = m_modelDir;
  // Filled by position: schemes, type, subtype and whether a mask companion exists.
  view->feature = {m_featureSchemes, m_featureType, m_featureSubType, m_hasMaskIdExtractor};
  view->advancedFeature = {m_advancedFeatureSchemes, m_advancedFeatureType,
                           m_advancedFeatureSubType, m_hasAdvancedMaskIdExtractor};
  view->useFaceTracker = m_useFaceTracker;
  view->hasFaceDetector = m_spFaceDetector != nullptr;
  view->fastDetection = m_fastDetection;
  view->gpuEnabled = m_gpuEnabled;
  view->hardwareFlags = m_hardwareFlags;
  view->vpuCount = m_vpuCount;
  view->detectorConfig = m_detectorConfig;
  view->trackerConfig = m_trackerConfig;
  view->extractorConfigs = m_extractorConfigs;
  // Declared before the lock so that it is destroyed after the unlock. Dropping the last share of
  // an old view can release the engine and the allocator, which should not happen while readers
  // wait for this mutex.
  std::shared_ptr<const EngineView> replaced;
  std::lock_guard<std::recursive_mutex> lock(m_engineObjectsMutex);
  replaced = std::exchange(m_engineView, std::move(view));
}

// Reads the curve from the file again even if one is already kept, and so replaces a curve that
// ConvertWithCurve has stored.
int32_t OrviCameraRecognizer::ReloadSimilaryInfo() {
  std::lock_guard<std::mutex> lock(m_similarityMutex);
  return LoadCurve(false);
}

int32_t OrviCameraRecognizer::ReloadAdvSimilaryInfo() {
  std::lock_guard<std::mutex> lock(m_similarityMutex);
  return LoadCurve(true);
}

// The caller has to hold m_similarityMutex. That mutex is not recursive, so locking it here as
// well would block the thread on itself.
int32_t OrviCameraRecognizer::LoadCurve(bool advanced) {
  const std::shared_ptr<const EngineView> view = CurrentEngineView();
  return advanced ? CameraLoadCurve(view->modelDir, view->advancedFeature.type,
                                    &m_advSimilarityValues, &m_advDistanceThresholds)
                  : CameraLoadCurve(view->modelDir, view->feature.type, &m_similarityValues,
                                    &m_distanceThresholds);
}

// The curve is read from the model folder the first time it is needed and kept from then on.
int32_t OrviCameraRecognizer::ConvertWithCurve(bool advanced, float confidence,
                                               float* similarity) {
  if (similarity == nullptr) return FR_INVALID_ARGUMENT;
  // Only the references are bound before the lock. The contents are read after it, because a
  // reload on another thread may be replacing them.
  const std::vector<float>& values = advanced ? m_advSimilarityValues : m_similarityValues;
  const std::vector<float>& thresholds = advanced ? m_advDistanceThresholds : m_distanceThresholds;
  std::lock_guard<std::mutex> lock(m_similarityMutex);
  // Either vector being empty counts as no curve, since a conversion needs the points of both.
  if (values.empty() || thresholds.empty()) {
    const int32_t result = LoadCurve(advanced);
    if (result < 0) return result;
  }
  return CameraConvert(values, thresholds, confidence, similarity);
}

int32_t OrviCameraRecognizer::ConvertConfidenceToSimilarity(float confidence, float* similarity) {
  return ConvertWithCurve(false, confidence, similarity);
}

int32_t OrviCameraRecognizer::ConvertAdvConfidenceToSimilarity(float confidence,
                                                               float* similarity) {
  return ConvertWithCurve(true, confidence, similarity);
}

// Turns the caller's feature bits into the option bits of a task. With all features enabled and
// only the plain mask id extractor present, request 0x18 for the plain model starts at 7, gains
// 0x8 and 0x100, then 0x10 and 0x1000, and ends as 0x111f. With no mask extractor it would be 6 +
// 0x8 + 0x10 = 0x1e.
uint32_t OrviCameraRecognizer::ToFeatureTaskOptions(uint32_t request, bool advanced) const {
  // Limits the request to the features that are enabled; a disabled bit is dropped without an
  // error.
  const uint32_t r = request & m_features;
  // The plain mask id extractor alone turns this on, also for the advanced model, whereas
  // companion depends on the model asked for.
  const bool masked = (r & 0x1) != 0 || m_hasMaskIdExtractor;
  const bool companion = advanced ? m_hasAdvancedMaskIdExtractor : m_hasMaskIdExtractor;
  // The lowest bit is left out only when masks are neither requested nor covered by one of the two
  // mask id extractors.
  uint32_t options = (masked || m_hasAdvancedMaskIdExtractor) ? 7 : 6;
  if ((r & 0x8) != 0) {
    options |= 0x8;
    // The masked variant 0x100 comes along with 0x8 when the model has a companion. The branch
    // below allows it without 0x8, and there the raw request decides, not the enabled features.
    if (companion) options |= 0x100;
  } else if ((request & 0x100) != 0 && companion) {
    options |= 0x100;
  }
  struct AttributeBit {
    uint32_t bit;
    uint32_t maskedBit;
  };
  // Each pair holds an attribute bit and its masked counterpart. The counterparts do not follow
  // the order of the plain bits, so they cannot be had by a shift.
  static constexpr AttributeBit kAttributes[] = {
      {0x10, 0x1000}, {0x20, 0x400}, {0x40, 0x800}, {0x80, 0x200}};
  for (const AttributeBit& attribute : kAttributes) {
    if ((r & attribute.bit) == 0) continue;
    options |= attribute.bit;
    if (masked) options |= attribute.maskedBit;
  }
  return options;
}

// Keeps the low byte and bit 0x100; higher request bits are dropped. The 0x200 bit cannot be asked
// for: it is added when 0x100 is set and a mask quality extractor exists, so 0x103 becomes 0x303
// with one and stays 0x103 without.
uint32_t OrviCameraRecognizer::ToQualityTaskOptions(uint32_t request) const {
  uint32_t options = request & 0xff;
  if ((request & 0x100) != 0) {
    options |= 0x100;
    if (m_hasMaskQualityExtractor) options |= 0x200;
  }
  return options;
}

namespace {

// Null → -4, too small → -7; otherwise the record is cleared to its own size.
template <class Record>
int32_t CameraClearRecord(Record* record) {
  if (record == nullptr) return FR_INVALID_ARGUMENT;
  if (record->size < sizeof(Record)) return FR_INCONSISTENT_VERSION;
  // The clearing stops at the size known here, so the tail of a longer record is left alone. The
  // size field is wiped too and has to be set again afterwards.
  std::memset(record, 0, sizeof(Record));
  record->size = sizeof(Record);
  return FR_OK;
}

}  // namespace

// Fills a record from a single identity vector. FR_OK with a cleared record means that there was
// no feature to give, so a caller has to look at the content as well as the result.
int32_t OrviCameraRecognizer::ToFaceFeature(const HVF::HVFFeatureVector* vector, uint32_t options,
                                            bool advanced, FR_FaceFeature* feature) const {
  const int32_t result = CameraClearRecord(feature);
  if (result != FR_OK) return result;
  const std::vector<FR_FaceFeatureScheme>& schemes =
      advanced ? m_advancedFeatureSchemes : m_featureSchemes;
  // No identity requested, no scheme loaded or no vector produced: none of these counts as an
  // error.
  if ((options & kFeatureIdentity) == 0 || schemes.empty() || vector == nullptr) return FR_OK;
  FaceResultConversions::ToFaceFeature(*vector, schemes[0].featureType, schemes[0].featureSubType,
                                       feature);
  return FR_OK;
}

// The combined form, for a model with a mask companion: it merges the plain and the masked vector
// into one record under the model's own type and subtype, not those of the first scheme.
int32_t OrviCameraRecognizer::ToFaceFeature(const HVF::HVFFeatureVector* vector,
                                            const HVF::HVFFeatureVector* maskedVector,
                                            uint32_t options, bool advanced,
                                            FR_FaceFeature* feature) const {
  const int32_t result = CameraClearRecord(feature);
  if (result != FR_OK) return result;
  const std::vector<FR_FaceFeatureScheme>& schemes =
      advanced ? m_advancedFeatureSchemes : m_featureSchemes;
  // One scheme is needed for each of the two parts. The record has been cleared by now, so it is
  // blank also when this fails.
  if (schemes.size() < 2) return FR_INVALID_ARGUMENT;
  // The order is fixed, plain first and masked second. A part whose option bit is missing is
  // passed as null even if its vector exists.
  const HVF::HVFFeatureVector* const parts[2] = {
      (options & kFeatureIdentity) != 0 ? vector : nullptr,
      (options & kFeatureMaskIdentity) != 0 ? maskedVector : nullptr};
  uint32_t valid = 0;
  return FaceResultConversions::ToCombinedFaceFeature(
      advanced ? m_advancedFeatureType : m_featureType,
      advanced ? m_advancedFeatureSubType : m_featureSubType, schemes, parts, feature, &valid);
}

// Both sources write into the same record, which is why it is cleared once at the start and not by
// each conversion. Either pointer may be null and its part then stays zero; with both null the
// result is a blank record and FR_OK.
int32_t OrviCameraRecognizer::ToFaceAttribute(const HVF::FaceAgeGenderEmotion* ageGenderEmotion,
                                              const HVF::HVFPose* pose, uint32_t options,
                                              FR_FaceAttribute* attribute) const {
  const int32_t result = CameraClearRecord(attribute);
  if (result != FR_OK) return result;
  if (ageGenderEmotion != nullptr) {
    FaceResultConversions::ToFaceAttribute(*ageGenderEmotion, options, attribute);
  }
  if (pose != nullptr) FaceResultConversions::ToFacePose(*pose, options, attribute);
  return FR_OK;
}
