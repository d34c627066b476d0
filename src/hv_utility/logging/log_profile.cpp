/*
 * Wraps a LogMessage so that its line closes with a duration; the destructor body runs before
 * message_ is destroyed, so the duration still reaches the line.
 */
#include "hv_utility/logging/log_profile.h"

namespace hv_utility {

LogProfile::LogProfile(const char* file, const char* function, int32_t line,
                       LoggingSeverity severity)
    : message_(file, function, line, severity) {
  message_.stream() << "[Profiling]";
}

LogProfile::~LogProfile() {
  message_.stream() << ", duration " << watch_.TimeInMilliseconds() << " ms, "
                    << watch_.TimeInMicroseconds() << " us.";
}

}  // namespace hv_utility
