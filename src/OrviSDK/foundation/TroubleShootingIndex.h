// The trouble-shooting index "data.json": per executable, the log files it wrote.
#pragma once

#include <string>

namespace Logger {

// Adds `log_file` to the member `executable` of the index `existing` (empty for a new index)
// and stores the whole index, jsoncpp-styled with tabs, in *updated. False, leaving the index
// as it is, when `existing` is not a non-empty JSON object or its member is not an array.
bool AddToTroubleShootingIndex(const std::string& existing, bool is_new,
                               const std::string& executable, const std::string& log_file,
                               std::string* updated);

}  // namespace Logger
