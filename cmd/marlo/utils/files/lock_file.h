// The single-instance lock of the service.
#pragma once

#include <string>

#include "utils/error/error.h"

namespace marlo {

// Opens (creating with mode 0600) and locks `path` without waiting, then
// replaces its content with this process's id. On success the file stays
// open and locked until the process ends. `acquired` is false, with no
// error, when another process holds the lock.
Error TryLock(const std::string& path, bool* acquired);

}  // namespace marlo
