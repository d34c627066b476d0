/*
 * Creates the manager through the shared reference-counting helper and answers interface id 1,
 * leaving other ids to the base.
 */
#include "Orvi2DASManager.h"

bool Orvi2DASManager::CreateInstance(IOrvi2DASManager** out) {
  return BaseObject::CreateRefCounted<Orvi2DASManager>(out);
}

bool Orvi2DASManager::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrvi2DASManager*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}
