// The turn-head multi-frame 2D anti-spoofing detector (type id 57 of the object factory).
#pragma once

#include <cstdint>

#include "OrviSDK/IOrvi2DASDetector.h"
#include "RefCountedObject.h"

class Orvi2DASDetectorY : public BaseObject::RefCountedObject<IOrvi2DASDetector> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrvi2DASDetector** out);
  // Id 1 gives IOrvi2DASDetector.
  bool QueryInterface(const uint32_t& id, void** out) override;
};
