/*
 * Makes a bare reference-counted object through the shared CreateRefCounted template.
 */
#include "UnwiredObject.h"

bool UnwiredObject::CreateInstance(BaseObject::IRefCountedObject** out) {
  return BaseObject::CreateRefCounted<UnwiredObject>(out);
}
