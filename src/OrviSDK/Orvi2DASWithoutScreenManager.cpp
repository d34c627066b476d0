/*
 * Creates the screenless variant through the shared reference-counting helper and hands out its
 * manager interface for id 1, otherwise asking the base.
 */
#include "Orvi2DASWithoutScreenManager.h"

bool Orvi2DASWithoutScreenManager::CreateInstance(IOrvi2DASManager** out) {
  return BaseObject::CreateRefCounted<Orvi2DASWithoutScreenManager>(out);
}

bool Orvi2DASWithoutScreenManager::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrvi2DASManager*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}
