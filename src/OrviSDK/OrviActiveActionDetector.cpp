/*
 * Creates the action detector with the shared reference-counting helper and resolves interface id
 * 1 itself, passing other ids to the base.
 */
#include "OrviActiveActionDetector.h"

bool OrviActiveActionDetector::CreateInstance(IOrviActiveActionDetector** out) {
  return BaseObject::CreateRefCounted<OrviActiveActionDetector>(out);
}

bool OrviActiveActionDetector::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviActiveActionDetector*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}
