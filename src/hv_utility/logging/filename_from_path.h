// The file name part of a source path, for log lines.
#pragma once

namespace hv_utility {

// The part after the last '/' or '\\', whichever comes later; the whole text when it has neither.
// Points into `path`.
const char* FilenameFromPath(const char* path);

}  // namespace hv_utility
