// Service log lines on standard error, each prefixed with the local date and
// time as "YYYY/MM/DD HH:MM:SS ".
#pragma once

#include <cstddef>
#include <string>

namespace marlo {

void LogLine(const std::string& text);

// The prefix for a given moment (seconds since the epoch), local time.
std::string LogPrefix(long long epoch_seconds);

// A client's path as log lines show it: at most its first kLoggedPathBytes
// bytes, and its length when it is longer, so that no client writes the log
// full with its paths.
constexpr size_t kLoggedPathBytes = 256;
std::string LoggedPath(const std::string& path);

}  // namespace marlo
