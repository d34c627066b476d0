/*
 * Releases objects front to back by hand, because std::vector::clear promises no order.
 */
#include "RetiredEngineObjects.h"

void RetiredEngineObjects::Destroy() {
  for (std::shared_ptr<void>& object : objects_) object.reset();
  objects_.clear();
}
