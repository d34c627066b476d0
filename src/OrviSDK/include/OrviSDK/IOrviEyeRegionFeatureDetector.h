// Public interface of the eye-region feature detector.
#pragma once

#include "OrviSDK/BaseObject.h"

class IOrviEyeRegionFeatureDetector : public BaseObject::IRefCountedObject {
 public:
  // Operations follow the object model's four, in the order they are added.
};
