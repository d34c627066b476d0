// Public interface of the face photo quality detector.
#pragma once

#include "OrviSDK/BaseObject.h"

class IOrviQualityDetector : public BaseObject::IRefCountedObject {
 public:
  // Operations follow the object model's four, in the order they are added.
};
