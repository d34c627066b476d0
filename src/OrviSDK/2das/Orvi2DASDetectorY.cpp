/*
 * Creates the detector through the shared reference-counting helper and answers interface id 1
 * itself, leaving other ids to the base.
 */
#include "Orvi2DASDetectorY.h"

bool Orvi2DASDetectorY::CreateInstance(IOrvi2DASDetector** out) {
  return BaseObject::CreateRefCounted<Orvi2DASDetectorY>(out);
}

bool Orvi2DASDetectorY::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrvi2DASDetector*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}
