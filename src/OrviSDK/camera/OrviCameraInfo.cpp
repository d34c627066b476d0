/*
 * Copies a module camera's id and texts into plain members, so that searching and merging need no
 * calls into the module.
 */
#include "OrviCameraInfo.h"

namespace {

void ReadCameraInfoText(IOrviCameraInfo* info, const char* key, std::string* out) {
  BaseObject::scoped_refptr<BaseObject::ICharString> text;
  if (info->GetString(key, text.put()) < 0 || !text) return;
  // The characters belong to the text object, which is released on return, hence the copy into the
  // string.
  const char* value = text->GetString();
  if (value != nullptr) *out = value;
}

}  // namespace

OrviCameraInfo::OrviCameraInfo(const std::string& module_name, IOrviCameraInfo* info)
    : m_moduleName(module_name), m_info(info) {
  if (info == nullptr) return;
  int32_t id = -1;
  if (info->GetInteger(FR_CAMERA_INFO_DEVICE_ID, &id) >= 0) m_deviceId = id;
  ReadCameraInfoText(info, FR_CAMERA_INFO_DEVICE_NAME, &m_deviceName);
  ReadCameraInfoText(info, FR_CAMERA_INFO_DEVICE_PATH, &m_devicePath);
  ReadCameraInfoText(info, FR_CAMERA_INFO_DEVICE_3D_MODEL_ID, &m_device3DModelId);
  ReadCameraInfoText(info, FR_CAMERA_INFO_DEVICE_IR_MODEL_ID, &m_deviceIRModelId);
}
