// The eye-region feature detector (type id 43 of the object factory).
#pragma once

#include <cstdint>

#include "OrviSDK/IOrviEyeRegionFeatureDetector.h"
#include "RefCountedObject.h"

class OrviEyeRegionFeatureDetector
    : public BaseObject::RefCountedObject<IOrviEyeRegionFeatureDetector> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrviEyeRegionFeatureDetector** out);
  // Id 1 gives IOrviEyeRegionFeatureDetector.
  bool QueryInterface(const uint32_t& id, void** out) override;
};
