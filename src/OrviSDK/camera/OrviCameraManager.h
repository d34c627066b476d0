// The camera-module manager (type id 14 of the object factory): loads the camera-module
// plug-ins of the bundle folder, merges their camera lists and hands out capturers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrviCameraEnumerator.h"
#include "OrviCameraLib.h"
#include "OrviSDK/IOrviCameraManager.h"
#include "RefCountedObject.h"

// Keeps each loaded plug-in library and the camera object obtained from a module in two
// string-keyed maps, next to enumerators keyed by an integer type. OrviCameraRecognizer shows the
// order of use: CreateInstance, Initialize, then capturers by index or by name, and Finalize
// before the last reference is dropped.
class OrviCameraManager : public BaseObject::RefCountedObject<IOrviCameraManager> {
 public:
  using CameraLibs = std::map<std::string, std::shared_ptr<OrviCameraLib>>;
  using ModuleInstances = std::map<std::string, BaseObject::scoped_refptr<IOrviCamera>>;

  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrviCameraManager** out);
  ~OrviCameraManager() override;

  // Ids 0 and 1 give IOrviCameraManager.
  bool QueryInterface(const uint32_t& id, void** out) override;
  int32_t Initialize(const FR_CameraManagerConfig* config) override;
  int32_t Finalize() override;
  int32_t CreateCameraCapturer(int32_t index, const FR_CameraCapturerConfig* config,
                               IOrviCameraCapturer** out) override;
  int32_t CreateCameraCapturer(const char* name, const FR_CameraCapturerConfig* config,
                               IOrviCameraCapturer** out) override;
  int32_t CreateCameraEnumerator(const FR_CameraEnumeratorConfig* config,
                                 IOrviCameraEnumerator** out) override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* out, void* extra) override;

  // A constant answer: it looks at neither the hardware nor the configuration.
  bool IsSupportGpu() const { return true; }
  bool IsSupportQsv() const;

 private:
  // Which module serves a capturer request: by index when `name` is null.
  int32_t FindCamera(int32_t camera_type, int32_t index, const char* name, std::string* module);
  // Takes the same index and name pair as FindCamera, where a null name means that the index
  // decides.
  int32_t CreateCapturer(int32_t index, const char* name, const FR_CameraCapturerConfig* config,
                         IOrviCameraCapturer** out);
  void BuildCandidateLists(uint32_t options);
  int32_t LoadCameraModules(int32_t module_option, CameraLibs* libs, ModuleInstances* instances);
  // Returns the library and the camera object as a pair, because the two maps below hold them
  // separately.
  int32_t LoadCameraModule(const std::string& name, int32_t module_option,
                           std::shared_ptr<OrviCameraLib>* library,
                           BaseObject::scoped_refptr<IOrviCamera>* instance);
  int32_t GetCameraEnumerator(int32_t type, std::shared_ptr<OrviCameraEnumerator>* out);
  int32_t ListCameraEnumerators(const FR_CameraEnumeratorConfig* config,
                                OrviCameraEnumerator::ModuleEnumerators* out,
                                const std::string& excluded);

  // Recursive, so a method that holds it can call another one that locks it again on the same
  // thread.
  std::recursive_mutex m_mutex;
  std::string m_appBundlePath;
  std::string m_appDataPath;
  std::string m_appCachePath;
  // Declared before m_moduleInstances and m_enumerators: members are destroyed in reverse order,
  // so those objects go while the library owners in this map are still held. Keep this order when
  // adding members.
  CameraLibs m_cameraLibs;
  ModuleInstances m_moduleInstances;
  // Shared pointers, so an enumerator handed out by GetCameraEnumerator can outlive its entry
  // here.
  std::map<int32_t, std::shared_ptr<OrviCameraEnumerator>> m_enumerators;
  std::string m_basicCameraModule;
  std::string m_basicImageCameraModule;
  std::vector<std::string> m_extraCameraModules;
  std::vector<std::string> m_cameraModules;
  std::vector<std::string> m_imageCameraModules;
  // The five switches start as false, so a module family is left out only after its switch has
  // been set.
  bool m_disableRealSenseDepthModule = false;
  bool m_disableHimaxDepthModule = false;
  bool m_disableWMModule = false;
  bool m_disableFangTecDepthModule = false;
  bool m_disableEys3DModule = false;
};
