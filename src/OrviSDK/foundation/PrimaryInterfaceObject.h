// The object model's usual object of one interface: QueryInterface answers id 1 with that
// interface as well as id 0, and CreateInstance hands out a new `Object` with its first
// reference. A class that is made otherwise declares a CreateInstance of its own.
#pragma once

#include <cstdint>

#include "RefCountedObject.h"

namespace BaseObject {

template <class Object, class Interface>
class PrimaryInterfaceObject : public RefCountedObject<Interface> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(Interface** out) { return CreateRefCounted<Object>(out); }

  bool QueryInterface(const uint32_t& id, void** out) override {
    if (id == 1) return this->HandOut(static_cast<Interface*>(this), out);
    return RefCountedObject<Interface>::QueryInterface(id, out);
  }

 protected:
  PrimaryInterfaceObject() = default;
  ~PrimaryInterfaceObject() override = default;
};

}  // namespace BaseObject
