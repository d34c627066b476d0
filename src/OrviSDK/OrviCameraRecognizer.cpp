/*
 * Covers the recognizer's creation and interface lookup: id 1 is answered here, other ids go to
 * the reference-counted base.
 */
#include "OrviCameraRecognizer.h"

bool OrviCameraRecognizer::CreateInstance(IOrviCameraRecognizer** out) {
  return BaseObject::CreateRefCounted<OrviCameraRecognizer>(out);
}

bool OrviCameraRecognizer::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviCameraRecognizer*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}
