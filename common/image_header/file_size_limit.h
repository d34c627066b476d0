// The file-size limit of this process (RLIMIT_FSIZE): a write past it ends
// the process with SIGXFSZ, memory files included, so whatever makes a file
// of a size an outsider chose checks it first.
#pragma once

#include <cstdint>

namespace image_header {

// The most bytes this process may write to a file; UINT64_MAX without a limit.
uint64_t FileSizeLimit();

}  // namespace image_header
