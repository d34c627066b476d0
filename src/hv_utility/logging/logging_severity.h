// Severity of one log line of the hv_utility line logger.
#pragma once

#include <cstdint>

namespace hv_utility {

// Callers may pass values outside the named range; they are logged as "UNKNOWN" and compared with
// the standard-error threshold as plain signed numbers.
enum LoggingSeverity : int32_t {
  LS_SENSITIVE = 0,
  LS_VERBOSE = 1,
  LS_INFO = 2,
  LS_WARNING = 3,
  LS_ERROR = 4,
  LS_NONE = 5,
};

// "SENSITIVE" .. "NONE", or "UNKNOWN" for any other value.
const char* SeverityName(LoggingSeverity severity);

}  // namespace hv_utility
