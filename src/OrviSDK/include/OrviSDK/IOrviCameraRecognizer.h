// Public interface of the multi-camera recognizer.
#pragma once

#include "OrviSDK/BaseObject.h"

class IOrviCameraRecognizer : public BaseObject::IRefCountedObject {
 public:
  // Operations follow the object model's four, in the order they are added.
};
