// The multi-camera recognizer (type id 28 of the object factory).
#pragma once

#include <cstdint>

#include "OrviSDK/IOrviCameraRecognizer.h"
#include "RefCountedObject.h"

class OrviCameraRecognizer : public BaseObject::RefCountedObject<IOrviCameraRecognizer> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrviCameraRecognizer** out);
  // Id 1 gives IOrviCameraRecognizer.
  bool QueryInterface(const uint32_t& id, void** out) override;
};
