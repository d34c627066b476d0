// One camera of a module's list, with the module that listed it.
#pragma once

#include <cstdint>
#include <string>

#include "OrviSDK/IOrviCameraModule.h"

class OrviCameraInfo {
 public:
  OrviCameraInfo() = default;
  // Reads the description from the module's object; a value the module lacks keeps its default.
  OrviCameraInfo(const std::string& module_name, IOrviCameraInfo* info);

  int32_t m_deviceId = -1;
  std::string m_deviceName;
  std::string m_devicePath;
  std::string m_device3DModelId;
  std::string m_deviceIRModelId;
  std::string m_moduleName;
  BaseObject::scoped_refptr<IOrviCameraInfo> m_info;
};
