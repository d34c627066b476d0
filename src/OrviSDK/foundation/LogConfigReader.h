// Reading of the developer's log configuration "Logger.txt".
#pragma once

#include <cstdint>
#include <istream>

namespace Logger {

// The severity of the last valid "severity" line, or `fallback`. The key is the whole text
// before the first '=' compared without case; the value is read up to the next '=' as a decimal
// number after optional blanks. Lines without '=', other keys, empty values, values without a
// leading digit and values beyond 32 bits are ignored.
int32_t ReadLogSeverity(std::istream& config, int32_t fallback);

}  // namespace Logger
