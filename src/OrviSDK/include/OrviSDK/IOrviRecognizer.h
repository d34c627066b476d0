// Public interface of the image face recognizer.
#pragma once

#include "OrviSDK/BaseObject.h"

class IOrviRecognizer : public BaseObject::IRefCountedObject {
 public:
  // Operations follow the object model's four, in the order they are added.
};
