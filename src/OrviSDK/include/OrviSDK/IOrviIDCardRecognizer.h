// Public interface of the ID-card recognizer.
#pragma once

#include "OrviSDK/BaseObject.h"

class IOrviIDCardRecognizer : public BaseObject::IRefCountedObject {
 public:
  // Operations follow the object model's four, in the order they are added.
};
