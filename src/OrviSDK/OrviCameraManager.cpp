/*
 * Creates the camera manager with the shared reference-counting helper and resolves interface id
 * 1, deferring to the base for other ids.
 */
#include "OrviCameraManager.h"

bool OrviCameraManager::CreateInstance(IOrviCameraManager** out) {
  return BaseObject::CreateRefCounted<OrviCameraManager>(out);
}

bool OrviCameraManager::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviCameraManager*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}
