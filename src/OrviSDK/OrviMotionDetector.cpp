/*
 * Creates the reference-counted motion detector and answers interface id 1, leaving other ids to
 * the base class.
 */
#include "OrviMotionDetector.h"

bool OrviMotionDetector::CreateInstance(IOrviMotionDetector** out) {
  return BaseObject::CreateRefCounted<OrviMotionDetector>(out);
}

bool OrviMotionDetector::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviMotionDetector*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}
