// Public interface of the frame motion detector.
#pragma once

#include "OrviSDK/BaseObject.h"

class IOrviMotionDetector : public BaseObject::IRefCountedObject {
 public:
  // Operations follow the object model's four, in the order they are added.
};
