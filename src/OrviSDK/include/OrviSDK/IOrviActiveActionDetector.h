// Public interface of the active-action detector.
#pragma once

#include "OrviSDK/BaseObject.h"

class IOrviActiveActionDetector : public BaseObject::IRefCountedObject {
 public:
  // Operations follow the object model's four, in the order they are added.
};
