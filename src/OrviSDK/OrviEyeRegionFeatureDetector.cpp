/*
 * Creates the reference-counted eye-region detector and resolves interface ids: 1 is answered
 * here, any other goes to the base class.
 */
#include "OrviEyeRegionFeatureDetector.h"

bool OrviEyeRegionFeatureDetector::CreateInstance(IOrviEyeRegionFeatureDetector** out) {
  return BaseObject::CreateRefCounted<OrviEyeRegionFeatureDetector>(out);
}

bool OrviEyeRegionFeatureDetector::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviEyeRegionFeatureDetector*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}
