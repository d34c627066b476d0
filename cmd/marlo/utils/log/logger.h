// Service log lines on standard error, each prefixed with the local date and
// time as "YYYY/MM/DD HH:MM:SS ".
#pragma once

#include <string>

namespace marlo {

void LogLine(const std::string& text);

// The prefix for a given moment (seconds since the epoch), local time.
std::string LogPrefix(long long epoch_seconds);

}  // namespace marlo
