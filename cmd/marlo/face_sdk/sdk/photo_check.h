// Whether a photo may be handed to an engine, judged from its header alone:
// an engine decodes the whole photo before it looks at it.
#pragma once

#include <string>

#include "utils/error/error.h"

namespace marlo {

// Success when the photo's header declares no more pixels than a photo may
// have (image_header::kMaxPhotoPixels) and, while a memory limit is set, the
// decoded photo fits in the memory available above that limit. A photo whose
// size its header does not tell is left to the engine, which knows what it
// can read.
Error CheckPhotoSize(const std::string& image_path,
                     const std::string& meminfo_path = "/proc/meminfo");

}  // namespace marlo
