// The 2D anti-spoofing manager (type id 12 of the object factory).
#pragma once

#include <cstdint>

#include "OrviSDK/IOrvi2DASManager.h"
#include "RefCountedObject.h"

class Orvi2DASManager : public BaseObject::RefCountedObject<IOrvi2DASManager> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrvi2DASManager** out);
  // Id 1 gives IOrvi2DASManager.
  bool QueryInterface(const uint32_t& id, void** out) override;
};
