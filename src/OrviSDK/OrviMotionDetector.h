// The frame motion detector (type id 4 of the object factory).
#pragma once

#include <cstdint>

#include "OrviSDK/IOrviMotionDetector.h"
#include "RefCountedObject.h"

class OrviMotionDetector : public BaseObject::RefCountedObject<IOrviMotionDetector> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrviMotionDetector** out);
  // Id 1 gives IOrviMotionDetector.
  bool QueryInterface(const uint32_t& id, void** out) override;
};
