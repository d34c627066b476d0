/*
 * Creates the reference-counted image recognizer and answers interface id 1, leaving other ids to
 * the base class.
 */
#include "OrviRecognizer2.h"

bool OrviRecognizer2::CreateInstance(IOrviRecognizer** out) {
  return BaseObject::CreateRefCounted<OrviRecognizer2>(out);
}

bool OrviRecognizer2::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviRecognizer*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}
