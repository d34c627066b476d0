// A bare object for factory rows whose classes have not landed yet: it counts references and
// answers interface id 0, and nothing else.
#pragma once

#include "RefCountedObject.h"

class UnwiredObject : public BaseObject::RefCountedObject<BaseObject::IRefCountedObject> {
 public:
  static bool CreateInstance(BaseObject::IRefCountedObject** out);
};
