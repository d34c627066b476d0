// The image face recognizer (type id 27 of the object factory).
#pragma once

#include <cstdint>

#include "OrviSDK/IOrviRecognizer.h"
#include "RefCountedObject.h"

class OrviRecognizer2 : public BaseObject::RefCountedObject<IOrviRecognizer> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrviRecognizer** out);
  // Id 1 gives IOrviRecognizer.
  bool QueryInterface(const uint32_t& id, void** out) override;
};
