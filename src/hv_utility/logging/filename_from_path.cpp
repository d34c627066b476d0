/*
 * Scans forward once, moving the result past each separator: "a/b\c.cpp" gives "c.cpp", and a
 * trailing separator gives empty text.
 */
#include "hv_utility/logging/filename_from_path.h"

namespace hv_utility {

const char* FilenameFromPath(const char* path) {
  const char* name = path;
  for (const char* cursor = path; *cursor != '\0'; ++cursor) {
    if (*cursor == '/' || *cursor == '\\') name = cursor + 1;
  }
  return name;
}

}  // namespace hv_utility
