// The ID-card recognizer (type id 31 of the object factory).
#pragma once

#include <cstdint>

#include "OrviSDK/IOrviIDCardRecognizer.h"
#include "RefCountedObject.h"

class OrviIDCardRecognizer : public BaseObject::RefCountedObject<IOrviIDCardRecognizer> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrviIDCardRecognizer** out);
  // Id 1 gives IOrviIDCardRecognizer.
  bool QueryInterface(const uint32_t& id, void** out) override;
};
