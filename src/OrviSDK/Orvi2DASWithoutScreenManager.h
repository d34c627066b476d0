// The 2D anti-spoofing manager without screen detection (type id 34 of the object factory).
#pragma once

#include <cstdint>

#include "OrviSDK/IOrvi2DASManager.h"
#include "RefCountedObject.h"

class Orvi2DASWithoutScreenManager : public BaseObject::RefCountedObject<IOrvi2DASManager> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrvi2DASManager** out);
  // Id 1 gives IOrvi2DASManager.
  bool QueryInterface(const uint32_t& id, void** out) override;
};
