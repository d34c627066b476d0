// Public interface of the liveness facade.
#pragma once

#include "OrviSDK/BaseObject.h"

class IOrviLivenessDetector : public BaseObject::IRefCountedObject {
 public:
  // Operations follow the object model's four, in the order they are added.
};
