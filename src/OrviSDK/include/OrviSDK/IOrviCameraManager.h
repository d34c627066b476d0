// Public interface of the camera-module manager.
#pragma once

#include "OrviSDK/BaseObject.h"

class IOrviCameraManager : public BaseObject::IRefCountedObject {
 public:
  // Operations follow the object model's four, in the order they are added.
};
