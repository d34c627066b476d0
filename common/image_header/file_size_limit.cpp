/*
 * Reads the soft limit from the system afresh on each call.
 */
#include "image_header/file_size_limit.h"

#include <sys/resource.h>

namespace image_header {

uint64_t FileSizeLimit() {
  rlimit limit{};
  // A failed query counts as no limit.
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return UINT64_MAX;
  }
  return limit.rlim_cur;
}

}  // namespace image_header
