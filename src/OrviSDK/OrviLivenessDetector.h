// The liveness facade (type id 37 of the object factory).
#pragma once

#include <cstdint>

#include "OrviSDK/IOrviLivenessDetector.h"
#include "RefCountedObject.h"

class OrviLivenessDetector : public BaseObject::RefCountedObject<IOrviLivenessDetector> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrviLivenessDetector** out);
  // Id 1 gives IOrviLivenessDetector.
  bool QueryInterface(const uint32_t& id, void** out) override;
};
