// The merged camera list of one enumerator type over all loaded camera modules.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrviCameraInfo.h"
#include "OrviCameraLib.h"
#include "OrviSDK/IOrviCameraModule.h"

class OrviCameraEnumerator {
 public:
  using ModuleEnumerators = std::map<std::string, BaseObject::scoped_refptr<IOrviCameraEnumerator>>;
  using CameraInfos = std::vector<OrviCameraInfo>;

  // `libraries` keep the modules loaded while their enumerators and cameras live here.
  OrviCameraEnumerator(std::string primary_module, ModuleEnumerators module_enumerators,
                       std::vector<std::shared_ptr<OrviCameraLib>> libraries = {});
  virtual ~OrviCameraEnumerator() = default;

  int32_t Refresh();
  int32_t GetCamera(uint32_t index, OrviCameraInfo* out);
  uint32_t GetNumOfCamera();
  int32_t FindCamera(int32_t device_id, OrviCameraInfo* out);
  int32_t FindCamera(const std::string& device_path, OrviCameraInfo* out);

  static int32_t ListCameraInfos(const std::string& module_name, IOrviCameraEnumerator* enumerator,
                                 CameraInfos* out);
  int32_t ListAllCameraInfos(CameraInfos* out);

  static void MergeIRSCameraInfos(const CameraInfos& added, CameraInfos* list);
  static void MergeHimaxCameraInfos(const CameraInfos& added, CameraInfos* list);
  static void MergeWMCameraInfos(const CameraInfos& added, CameraInfos* list);
  static void MergeExtraCameraInfos(const CameraInfos& added, CameraInfos* list);
  static void MergeEYS3DCameraInfos(const CameraInfos& added, CameraInfos* list);

 private:
  // Declared first so that the libraries close only after everything they made is gone.
  std::vector<std::shared_ptr<OrviCameraLib>> m_libraries;
  std::recursive_mutex m_mutex;
  std::string m_primaryModule;
  ModuleEnumerators m_moduleEnumerators;
  CameraInfos m_cameraInfos;
};
