#include "ondra/inference_engine/shared_ncnn_async_helper.h"

#include <memory>
#include <mutex>

#include "ondra/inference_engine/ncnn_async_helper.h"

namespace HVF {

namespace {

struct SharedHelper {
  std::mutex mutex;
  int users = 0;
  std::unique_ptr<NcnnAsyncHelper> helper;
};

// Constructed when the library loads, so that its destruction at exit is
// registered before any engine exists.
SharedHelper g_shared;

}  // namespace

NcnnAsyncHelper* AcquireSharedNcnnAsyncHelper() {
  std::lock_guard<std::mutex> lock(g_shared.mutex);
  if (!g_shared.helper) g_shared.helper = std::make_unique<NcnnAsyncHelper>();
  ++g_shared.users;
  return g_shared.helper.get();
}

void ReleaseSharedNcnnAsyncHelper() {
  std::lock_guard<std::mutex> lock(g_shared.mutex);
  if (g_shared.users <= 0) return;
  // Destroyed under the lock, so that one inference thread exists at a time.
  if (--g_shared.users == 0) g_shared.helper.reset();
}

}  // namespace HVF
