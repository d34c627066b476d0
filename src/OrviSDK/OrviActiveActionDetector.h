// The active-action detector (type id 38 of the object factory).
#pragma once

#include <cstdint>

#include "OrviSDK/IOrviActiveActionDetector.h"
#include "RefCountedObject.h"

class OrviActiveActionDetector : public BaseObject::RefCountedObject<IOrviActiveActionDetector> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrviActiveActionDetector** out);
  // Id 1 gives IOrviActiveActionDetector.
  bool QueryInterface(const uint32_t& id, void** out) override;
};
