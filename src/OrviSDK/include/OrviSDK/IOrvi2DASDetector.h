// Public interface of the turn-head multi-frame 2D anti-spoofing detector.
#pragma once

#include "OrviSDK/BaseObject.h"

class IOrvi2DASDetector : public BaseObject::IRefCountedObject {
 public:
  // Operations follow the object model's four, in the order they are added.
};
