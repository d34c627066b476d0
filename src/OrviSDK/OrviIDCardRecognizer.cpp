/*
 * Creates the reference-counted card recognizer and answers interface id 1, leaving other ids to
 * the base class.
 */
#include "OrviIDCardRecognizer.h"

bool OrviIDCardRecognizer::CreateInstance(IOrviIDCardRecognizer** out) {
  return BaseObject::CreateRefCounted<OrviIDCardRecognizer>(out);
}

bool OrviIDCardRecognizer::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviIDCardRecognizer*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}
