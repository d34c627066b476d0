// The IOrviCameraEnumerator that clients walk over a merged camera list.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "OrviCameraEnumerator.h"
#include "RefCountedObject.h"

class OrviCameraEnumeratorAdapter : public BaseObject::RefCountedObject<IOrviCameraEnumerator> {
 public:
  // Reset once, then handed out with one reference; false for a null out or no memory.
  static bool CreateInstance(std::shared_ptr<OrviCameraEnumerator> enumerator,
                             IOrviCameraEnumerator** out);
  explicit OrviCameraEnumeratorAdapter(std::shared_ptr<OrviCameraEnumerator> enumerator);

  // Id 1 gives IOrviCameraEnumerator.
  bool QueryInterface(const uint32_t& id, void** out) override;
  // Back before the first camera, with the list built afresh.
  void Reset() override;
  int32_t Next() override;
  int32_t GetCurrent(IOrviCameraInfo** out) override;

 private:
  std::recursive_mutex m_mutex;
  int32_t m_current = -1;
  std::shared_ptr<OrviCameraEnumerator> m_enumerator;
};
