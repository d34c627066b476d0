/*
 * Loads camera modules from shared libraries and creates capturers and enumerators through them.
 * Initialization builds the candidate lists, loads into local maps and swaps these in only on
 * success, so a failed attempt leaves the earlier modules in service. Later calls turn a camera
 * type into a module name and look up its instance under that name. Libraries are shared by
 * pointer because module objects run code from them, so they have to be released after those
 * objects. One recursive mutex guards this state, and the private helpers rely on their callers
 * holding it.
 */
#include "OrviCameraManager.h"

#include <cstring>
#include <utility>

#include "HardwareInfo.h"
#include "LogMessage.h"
#include "NVCUDALib.h"
#include "OrviCameraCapturer.h"
#include "OrviCameraEnumeratorAdapter.h"
#include "OrviSDK/FR_Result.h"

namespace {

// Option bit: when set, the CUDA probe does not run, and HVCVFFCamera and HVCVCUImageCamera are
// not candidates.
constexpr uint32_t kCameraManagerSkipCudaProbe = 8;
// The enumerator type whose list is searched for camera type 0.
constexpr int32_t kEnumeratorTypeCameras = 0;

// The driver is at least 11.3 and some device has compute capability 5 or more.
bool CameraManagerCudaProbe() {
  NVCUDALib cuda;
  const bool supported = cuda.IsCudaSupported(11, 3);
  cuda.Close();
  return supported;
}

}  // namespace

bool OrviCameraManager::CreateInstance(IOrviCameraManager** out) {
  return BaseObject::CreateRefCounted<OrviCameraManager>(out);
}

OrviCameraManager::~OrviCameraManager() { Finalize(); }

bool OrviCameraManager::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviCameraManager*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

int32_t OrviCameraManager::Initialize(const FR_CameraManagerConfig* config) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  // A structure smaller than this build's is refused before its other fields are read; a larger
  // one is accepted.
  if (config->size < sizeof(FR_CameraManagerConfig)) return FR_INCONSISTENT_VERSION;
  ORVI_LOG(INFO) << "options=" << config->options;
  m_appBundlePath = config->appBundlePath != nullptr ? config->appBundlePath : "";
  m_appDataPath = config->appDataPath != nullptr ? config->appDataPath : "";
  m_appCachePath = config->appCachePath != nullptr ? config->appCachePath : "";
  ORVI_LOG(INFO) << "appBundlePath=" << m_appBundlePath << ","
                 << "appDataPath=" << m_appDataPath << ","
                 << "appCachePath=" << m_appCachePath;
  if (m_appBundlePath.empty() || m_appDataPath.empty() || m_appCachePath.empty()) {
    return FR_CONFIG_ERROR;
  }
  BuildCandidateLists(config->options);
  CameraLibs libs;
  ModuleInstances instances;
  // LoadCameraModules clears both role names before it tries anything, so they are saved here for
  // the failure path.
  const std::string old_basic = m_basicCameraModule;
  const std::string old_basic_image = m_basicImageCameraModule;
  const int32_t result =
      LoadCameraModules(static_cast<int32_t>(config->options), &libs, &instances);
  if (result < 0) {
    // The earlier modules stay in service, and so do the roles they had.
    m_basicCameraModule = old_basic;
    m_basicImageCameraModule = old_basic_image;
    return result;
  }
  // Lists of the earlier instances must not outlive them in the cache.
  m_enumerators.clear();
  // The old instances go before the old libraries are replaced on the next line, because releasing
  // an instance runs code from its library.
  m_moduleInstances = std::move(instances);
  m_cameraLibs = std::move(libs);
  return FR_OK;
}

// The order of the two basic lists is a preference, since loading stops at the first module that
// works: the CUDA modules come first and the HVCV ones are the fallback. The extra modules are all
// tried. The disable flags are read here, so changing one has no effect on modules already loaded.
void OrviCameraManager::BuildCandidateLists(uint32_t options) {
  m_cameraModules.clear();
  m_imageCameraModules.clear();
  if ((options & kCameraManagerSkipCudaProbe) == 0 && CameraManagerCudaProbe()) {
    m_cameraModules.push_back("HVCVFFCamera");
    m_imageCameraModules.push_back("HVCVCUImageCamera");
  }
  m_cameraModules.push_back("HVCVCamera");
  m_imageCameraModules.push_back("HVCVImageCamera");
  m_extraCameraModules.clear();
  if (!m_disableRealSenseDepthModule) m_extraCameraModules.push_back("HVIRSCamera");
  if (!m_disableHimaxDepthModule) m_extraCameraModules.push_back("HVHimaxCamera");
  if (!m_disableWMModule) m_extraCameraModules.push_back("HVWMCamera");
}

// Fills the caller's maps and sets the two role names. A module that fails to load is passed over,
// and one loaded module of any kind is enough for success.
int32_t OrviCameraManager::LoadCameraModules(int32_t module_option, CameraLibs* libs,
                                             ModuleInstances* instances) {
  m_basicCameraModule.clear();
  m_basicImageCameraModule.clear();
  for (const std::string& name : m_cameraModules) {
    std::shared_ptr<OrviCameraLib> library;
    BaseObject::scoped_refptr<IOrviCamera> instance;
    if (LoadCameraModule(name, module_option, &library, &instance) < 0) {
      ORVI_LOG(WARNING) << "Failed to load basic camera module " << name;
      continue;
    }
    m_basicCameraModule = name;
    (*libs)[name] = std::move(library);
    (*instances)[name] = std::move(instance);
    ORVI_LOG(INFO) << "Load basic camera module " << name << " complete";
    if (name == "HVDSCamera") m_extraCameraModules.push_back("HVMFCamera");
    break;
  }
  for (const std::string& name : m_imageCameraModules) {
    std::shared_ptr<OrviCameraLib> library;
    BaseObject::scoped_refptr<IOrviCamera> instance;
    if (LoadCameraModule(name, module_option, &library, &instance) < 0) {
      ORVI_LOG(WARNING) << "Failed to load basic image camera module " << name;
      continue;
    }
    m_basicImageCameraModule = name;
    (*libs)[name] = std::move(library);
    (*instances)[name] = std::move(instance);
    ORVI_LOG(INFO) << "Load basic image camera module " << name << " complete";
    break;
  }
  for (const std::string& name : m_extraCameraModules) {
    // A name that already loaded in a basic role keeps its instance; loading it again would
    // replace that one.
    if (libs->count(name) != 0) continue;
    std::shared_ptr<OrviCameraLib> library;
    BaseObject::scoped_refptr<IOrviCamera> instance;
    if (LoadCameraModule(name, module_option, &library, &instance) < 0) continue;
    (*libs)[name] = std::move(library);
    (*instances)[name] = std::move(instance);
    ORVI_LOG(VERBOSE) << "Load camera module " << name << " complete";
  }
  // With only an extra module loaded this succeeds while both role names stay empty. FindCamera
  // then answers FR_NOT_INIT for camera types 1 and 2.
  return libs->empty() ? FR_NOT_SUPPORT : FR_OK;
}

// Opens the library, creates the module's camera object and initializes it. The two results are
// written only when all of that worked.
int32_t OrviCameraManager::LoadCameraModule(const std::string& name, int32_t module_option,
                                            std::shared_ptr<OrviCameraLib>* library,
                                            BaseObject::scoped_refptr<IOrviCamera>* instance) {
  // Declared before the camera object, so on an early return the object is released first and the
  // library closes after it.
  auto lib = std::make_shared<OrviCameraLib>(name, m_appBundlePath);
  const std::string file = lib->FileName();
  // The sink is handed over before the instance is created, so that the module can already log
  // during creation and initialization. A module without the sink function is loaded all the same.
  if (hv_utility::LogSink* sink = Logger::LogMessage::GetLogSink()) {
    lib->Load(file.c_str());
    auto set_sink =
        reinterpret_cast<OrviSetFRLogSinkFunc>(lib->GetSymbol(kOrviCameraSetLogSinkName));
    if (set_sink != nullptr) set_sink(sink);
  }
  // Gives back the handle if the block above opened the library; without a sink this is the first
  // attempt to open it.
  lib->Load(file.c_str());
  auto create =
      reinterpret_cast<OVCamCreateInstanceFunc>(lib->GetSymbol(kOrviCameraCreateInstanceName));
  // GetSymbol also gives null when the library did not open, so this one test covers a missing
  // file and a missing function.
  if (create == nullptr) return FR_NOT_INIT;
  BaseObject::scoped_refptr<IOrviCamera> camera;
  if (create(kOrviCameraModuleVersion, camera.put()) < 0 || !camera) return FR_NOT_INIT;
  // The paths below point into this object's own strings, which the next Initialize assigns anew,
  // so the pointers hold only until then.
  FR_CameraModuleConfig config{};
  config.size = sizeof(config);
  config.appBundlePath = m_appBundlePath.c_str();
  config.appDataPath = m_appDataPath.c_str();
  config.appCachePath = m_appCachePath.c_str();
  config.moduleOption = module_option;
  const int32_t result = camera->Initialize(&config);
  if (result < 0) return result;
  *library = std::move(lib);
  *instance = std::move(camera);
  return FR_OK;
}

int32_t OrviCameraManager::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Enumerators hold objects made by the modules, and instances run library code, so the libraries
  // go last. One that an enumerator still in use by a client shares stays open until that
  // enumerator goes.
  m_enumerators.clear();
  m_moduleInstances.clear();
  m_cameraLibs.clear();
  return FR_OK;
}

// Gives the module that serves a camera type: 1 the basic module, 2 the image module, 3 the basic
// module provided a name is given, and 0 the module that listed the wanted camera.
int32_t OrviCameraManager::FindCamera(int32_t camera_type, int32_t index, const char* name,
                                      std::string* module) {
  switch (camera_type) {
    case 1:
      *module = m_basicCameraModule;
      break;
    case 2:
      *module = m_basicImageCameraModule;
      break;
    case 3:
      if (name == nullptr) return FR_NOT_SUPPORT;
      *module = m_basicCameraModule;
      break;
    case 0: {
      // The cached list is searched as it stands. A camera connected since the last refresh is
      // found only once the list is rebuilt, for example by resetting a client's enumerator.
      std::shared_ptr<OrviCameraEnumerator> enumerator;
      int32_t result = GetCameraEnumerator(kEnumeratorTypeCameras, &enumerator);
      if (result < 0) return result;
      OrviCameraInfo info;
      // The index is compared with device ids, not used as a position in the list, and the name is
      // compared with device paths, not device names.
      result = name == nullptr ? enumerator->FindCamera(index, &info)
                               : enumerator->FindCamera(std::string(name), &info);
      if (result < 0) return FR_NOT_FOUND;
      *module = info.m_moduleName;
      break;
    }
    default:
      return FR_NOT_SUPPORT;
  }
  // Catches a role that no module filled, whose name is empty, and a manager that is not
  // initialized or already finalized.
  return m_moduleInstances.count(*module) != 0 ? FR_OK : FR_NOT_INIT;
}

int32_t OrviCameraManager::CreateCameraCapturer(int32_t index,
                                                const FR_CameraCapturerConfig* config,
                                                IOrviCameraCapturer** out) {
  // The null name marks a request by index, for the search as well as for the module call.
  return CreateCapturer(index, nullptr, config, out);
}

int32_t OrviCameraManager::CreateCameraCapturer(const char* name,
                                                const FR_CameraCapturerConfig* config,
                                                IOrviCameraCapturer** out) {
  // A null or too small config passes this test on purpose of order: CreateCapturer then answers
  // with the code for that error instead of one about the name.
  if (config != nullptr && config->size >= sizeof(FR_CameraCapturerConfig) &&
      config->cameraType != 2 && (name == nullptr || *name == '\0')) {
    return FR_INVALID_ARGUMENT;
  }
  // An image camera may be asked for without a name; the module then gets an empty one.
  return CreateCapturer(-1, name != nullptr ? name : "", config, out);
}

int32_t OrviCameraManager::CreateCapturer(int32_t index, const char* name,
                                          const FR_CameraCapturerConfig* config,
                                          IOrviCameraCapturer** out) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (config == nullptr || out == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < sizeof(FR_CameraCapturerConfig)) return FR_INCONSISTENT_VERSION;
  std::string module;
  const int32_t found = FindCamera(config->cameraType, index, name, &module);
  if (found < 0) return found;
  // FindCamera succeeds only for a module that has an instance, so the bracket lookup cannot
  // insert a null one.
  IOrviCamera* instance = m_moduleInstances[module].get();
  BaseObject::scoped_refptr<IOrviCameraCapturer> capturer;
  const int32_t result = name == nullptr
                             ? instance->CreateCameraCapturer(config, index, capturer.put())
                             : instance->CreateCameraCapturer(config, name, capturer.put());
  if (result < 0) return result;
  if (!capturer) return FR_UNEXPECTED;
  // The wrapper is also given the library's shared pointer, since the module's capturer runs code
  // from that library and Finalize drops the manager's own hold on it.
  if (!OrviCameraCapturer::CreateInstance(capturer.get(), m_cameraLibs[module], out)) {
    return FR_OUT_OF_MEMORY;
  }
  return FR_OK;
}

int32_t OrviCameraManager::CreateCameraEnumerator(const FR_CameraEnumeratorConfig* config,
                                                  IOrviCameraEnumerator** out) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (config == nullptr || out == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < sizeof(FR_CameraEnumeratorConfig)) return FR_INCONSISTENT_VERSION;
  // True before a successful Initialize and after Finalize.
  if (m_moduleInstances.empty()) return FR_NOT_SUPPORT;
  std::shared_ptr<OrviCameraEnumerator> enumerator;
  const int32_t result = GetCameraEnumerator(config->enumeratorType, &enumerator);
  if (result < 0) return result;
  // CreateInstance resets the adapter, so the client starts with a fresh list even when the
  // enumerator came from the cache.
  if (!OrviCameraEnumeratorAdapter::CreateInstance(enumerator, out)) return FR_OUT_OF_MEMORY;
  return FR_OK;
}

// Builds one enumerator for each type on first request and keeps it until the modules are replaced
// or finalized, so clients and FindCamera share its list.
int32_t OrviCameraManager::GetCameraEnumerator(int32_t type,
                                               std::shared_ptr<OrviCameraEnumerator>* out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  const auto cached = m_enumerators.find(type);
  if (cached != m_enumerators.end()) {
    *out = cached->second;
    return FR_OK;
  }
  const FR_CameraEnumeratorConfig config{sizeof(FR_CameraEnumeratorConfig), type};
  std::string primary = m_basicCameraModule;
  std::string excluded;
  // With both modules loaded only one of them is listed: HVMFCamera for type 0, HVDSCamera for
  // other types. The chosen one becomes the primary, the other is excluded.
  if (m_basicCameraModule == "HVDSCamera" && m_moduleInstances.count("HVMFCamera") != 0) {
    primary = type == kEnumeratorTypeCameras ? "HVMFCamera" : "HVDSCamera";
    excluded = type == kEnumeratorTypeCameras ? "HVDSCamera" : "HVMFCamera";
  }
  OrviCameraEnumerator::ModuleEnumerators enumerators;
  const int32_t result = ListCameraEnumerators(&config, &enumerators, excluded);
  if (result < 0) return result;
  std::vector<std::shared_ptr<OrviCameraLib>> libraries;
  // The enumerator gets the library of each module it lists, so that its module objects still have
  // their code if a client holds it past Finalize.
  for (const auto& module : enumerators) libraries.push_back(m_cameraLibs[module.first]);
  auto enumerator =
      std::make_shared<OrviCameraEnumerator>(primary, std::move(enumerators), std::move(libraries));
  m_enumerators[type] = enumerator;
  *out = std::move(enumerator);
  return FR_OK;
}

int32_t OrviCameraManager::ListCameraEnumerators(const FR_CameraEnumeratorConfig* config,
                                                 OrviCameraEnumerator::ModuleEnumerators* out,
                                                 const std::string& excluded) {
  if (config == nullptr || out == nullptr) return FR_INVALID_ARGUMENT;
  OrviCameraEnumerator::ModuleEnumerators enumerators;
  for (const auto& module : m_moduleInstances) {
    if (module.first == excluded) continue;
    BaseObject::scoped_refptr<IOrviCameraEnumerator> enumerator;
    // A module that cannot enumerate this type is left out instead of failing the call, so the
    // result may be an empty map.
    if (module.second->CreateCameraEnumerator(config, enumerator.put()) < 0 || !enumerator) {
      continue;
    }
    enumerators[module.first] = std::move(enumerator);
  }
  *out = std::move(enumerators);
  return FR_OK;
}

int32_t OrviCameraManager::SetProperty(const char* key, void* value, void*) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (key == nullptr || value == nullptr) return FR_INVALID_ARGUMENT;
  // Only the first byte counts: a 32-bit 256 on a little-endian machine reads as false.
  const bool flag = *static_cast<const uint8_t*>(value) != 0;
  const std::string name = key;
  if (name == "FR::CameraSetting::DisableRealSenseDepthModule") {
    m_disableRealSenseDepthModule = flag;
  } else if (name == "FR::CameraSetting::DisableHimaxDepthModule") {
    m_disableHimaxDepthModule = flag;
  } else if (name == "FR::CameraSetting::DisableWMModule") {
    m_disableWMModule = flag;
  } else if (name == "FR::CameraSetting::DisableFangTecDepthModule") {
    m_disableFangTecDepthModule = flag;
  } else if (name == "FR::CameraSetting::DisableEys3DModule") {
    // Sets four flags at once, and a nonzero value disables although the key does not say so. The
    // WM flag is left alone, and a later call with a single key overrides its flag again.
    m_disableEys3DModule = flag;
  } else if (name == "FR::CameraSetting::3DCameraModule") {
    m_disableRealSenseDepthModule = flag;
    m_disableHimaxDepthModule = flag;
    m_disableFangTecDepthModule = flag;
    m_disableEys3DModule = flag;
  } else {
    return FR_INVALID_ARGUMENT;
  }
  return FR_OK;
}

int32_t OrviCameraManager::GetProperty(const char*, void*, void*) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return FR_INVALID_ARGUMENT;
}

// Goes by the CPU's description alone: "Intel" may stand anywhere in it, in exactly this spelling.
// An unreadable description counts as unsupported.
bool OrviCameraManager::IsSupportQsv() const {
  const std::string cpu = HardwareInfo::getCPUType();
  if (cpu.empty()) {
    ORVI_LOG(WARNING) << "Failed to get CPU info";
    return false;
  }
  return cpu.find("Intel") != std::string::npos;
}
