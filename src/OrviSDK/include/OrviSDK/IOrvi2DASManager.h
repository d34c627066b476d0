// Public interface of the 2D anti-spoofing manager.
#pragma once

#include "OrviSDK/BaseObject.h"

class IOrvi2DASManager : public BaseObject::IRefCountedObject {
 public:
  // Operations follow the object model's four, in the order they are added.
};
