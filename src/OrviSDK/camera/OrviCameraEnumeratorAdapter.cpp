/*
 * Walks a client over a merged camera list with a cursor of its own, handing out the modules' own
 * info objects. The list belongs to the enumerator, which several adapters may share, so a reset
 * through one adapter also rebuilds the list that the others are walking.
 */
#include "OrviCameraEnumeratorAdapter.h"

#include <utility>

#include "OrviSDK/FR_Result.h"

bool OrviCameraEnumeratorAdapter::CreateInstance(std::shared_ptr<OrviCameraEnumerator> enumerator,
                                                 IOrviCameraEnumerator** out) {
  IOrviCameraEnumerator* adapter = nullptr;
  if (!BaseObject::CreateRefCounted<OrviCameraEnumeratorAdapter>(&adapter, std::move(enumerator))) {
    return false;
  }
  adapter->Reset();
  *out = adapter;
  return true;
}

OrviCameraEnumeratorAdapter::OrviCameraEnumeratorAdapter(
    std::shared_ptr<OrviCameraEnumerator> enumerator)
    : m_enumerator(std::move(enumerator)) {}

bool OrviCameraEnumeratorAdapter::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviCameraEnumerator*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

void OrviCameraEnumeratorAdapter::Reset() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_current = -1;
  if (m_enumerator) m_enumerator->Refresh();
}

int32_t OrviCameraEnumeratorAdapter::Next() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_enumerator) return FR_NOT_SUPPORT;
  // On an empty list -1 + 1 >= 0 ends the walk at once. At the end the cursor stays on the last
  // camera, so GetCurrent still gives that one.
  if (static_cast<int64_t>(m_current) + 1 >= m_enumerator->GetNumOfCamera()) return FR_NOT_FOUND;
  ++m_current;
  return FR_OK;
}

int32_t OrviCameraEnumeratorAdapter::GetCurrent(IOrviCameraInfo** out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_current < 0) return FR_INDEX_OUT_OF_RANGE;
  if (!m_enumerator) return FR_NOT_SUPPORT;
  OrviCameraInfo info;
  const int32_t result = m_enumerator->GetCamera(static_cast<uint32_t>(m_current), &info);
  if (result < 0) return result;
  *out = info.m_info.get();
  // The local copy drops its reference on return, so the caller needs one of its own.
  if (*out != nullptr) (*out)->AddRef();
  return FR_OK;
}
