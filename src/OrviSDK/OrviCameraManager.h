// The camera-module manager (type id 14 of the object factory).
#pragma once

#include <cstdint>

#include "OrviSDK/IOrviCameraManager.h"
#include "RefCountedObject.h"

class OrviCameraManager : public BaseObject::RefCountedObject<IOrviCameraManager> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrviCameraManager** out);
  // Id 1 gives IOrviCameraManager.
  bool QueryInterface(const uint32_t& id, void** out) override;
};
