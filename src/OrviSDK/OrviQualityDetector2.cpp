/*
 * Creates the reference-counted quality detector and answers interface id 1, leaving other ids to
 * the base class.
 */
#include "OrviQualityDetector2.h"

bool OrviQualityDetector2::CreateInstance(IOrviQualityDetector** out) {
  return BaseObject::CreateRefCounted<OrviQualityDetector2>(out);
}

bool OrviQualityDetector2::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviQualityDetector*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}
