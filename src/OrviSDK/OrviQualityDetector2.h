// The face photo quality detector (type id 9 of the object factory).
#pragma once

#include <cstdint>

#include "OrviSDK/IOrviQualityDetector.h"
#include "RefCountedObject.h"

class OrviQualityDetector2 : public BaseObject::RefCountedObject<IOrviQualityDetector> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrviQualityDetector** out);
  // Id 1 gives IOrviQualityDetector.
  bool QueryInterface(const uint32_t& id, void** out) override;
};
