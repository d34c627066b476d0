/*
 * Creates the reference-counted liveness object and answers interface id 1, leaving other ids to
 * the base class.
 */
#include "OrviLivenessDetector.h"

bool OrviLivenessDetector::CreateInstance(IOrviLivenessDetector** out) {
  return BaseObject::CreateRefCounted<OrviLivenessDetector>(out);
}

bool OrviLivenessDetector::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviLivenessDetector*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}
